// varnex.quote.equityticks: the stock, OTC and index records and their result
// records.
#include <nanobind/nanobind.h>

#include "bind/quote/directrecord.h"
#include "core/quote/equitygrammar.h"
#include "core/quote/equitylayout.h"
#include "core/util/cp950.h"

#include <cstring>
#include <vector>

namespace nb = nanobind;
namespace q = varnex::quote;
using namespace varnex::bind;
using namespace varnex::bind::quote;

namespace {

constexpr const char* kModule = q::kEquityticksModule;

template <class R>
RecordSpec data_spec(const char* doc) {
    return tick_spec<R>(doc, init_from_list<R>, "(data)");
}

const RecordSpec kDataSpecs[] = {
    data_spec<q::BaseData>("個股基本資料回覆"),
    data_spec<q::OTCBaseData>("上櫃股票個股基本資料"),
    data_spec<q::TickData>("個股競價交易即時行情資訊"),
    data_spec<q::TickDataOpenClose>("個股競價交易開(收)盤價資料"),
    data_spec<q::IndexData>("指數資料"),
};

// Each record kind's builder for UTF-8 and for CP950 bodies.
struct Builder {
    nb::object (*utf8)(const TextFields&, PyObject**);
    nb::object (*cp950)(const Cp950Fields&, PyObject**);
};
template <class R>
constexpr Builder builder{direct_record<R, TextFields>, direct_record<R, Cp950Fields>};
constexpr Builder kBuilders[] = {
    builder<q::BaseData>, builder<q::OTCBaseData>, builder<q::TickData>, builder<q::TickDataOpenClose>,
    builder<q::IndexData>,
};
static_assert(std::size(kBuilders) == std::size(kDataSpecs));
// The class names of kBuilders' records, in their order.
constexpr std::string_view kDataNames[] = {
    q::RecordLayout<q::BaseData>::name,          q::RecordLayout<q::OTCBaseData>::name,
    q::RecordLayout<q::TickData>::name,          q::RecordLayout<q::TickDataOpenClose>::name,
    q::RecordLayout<q::IndexData>::name,
};
static_assert(std::size(kDataNames) == std::size(kBuilders));

const RecordSpec kResponseSpecs[] = {
    response_spec(kModule, "BaseDataResponse", "查詢個股基本資料回覆物件"),
    response_spec(kModule, "OTCBaseDataResponse", "查詢上櫃股票個股基本資料回覆物件"),
    response_spec(kModule, "TickDataResponse", "查詢個股競價交易即時行情資訊回覆物件"),
    response_spec(kModule, "TickDataOpenCloseResponse", "查詢個股競價交易開(收)盤價資料回覆物件"),
    response_spec(kModule, "IndexDataResponse", "查詢指數回覆物件"),
};

PyObject* g_data_types[std::size(kDataSpecs)];  // owned by the module

// Records of class `cls` from message parts without their format code (bytes,
// fields cut at 0x01; UTF-8, or CP950 as the stock quote server sends them
// when `cp950` is true), through the decoders' path. For tests and
// benchmarks.
nb::list from_messages(nb::handle cls, nb::handle parts, bool cp950) {
    if (!PyList_CheckExact(parts.ptr())) raise_arg_type_error("parts", "list", parts);
    const Builder* build = nullptr;
    for (size_t i = 0; i < std::size(kBuilders); ++i)
        if (cls.ptr() == g_data_types[i]) build = &kBuilders[i];
    if (!build) raise_arg_type_error("cls", "a stock quote record class", cls);
    nb::list out;
    std::vector<std::string_view> fields;
    for (nb::handle item : nb::borrow<nb::list>(parts)) {
        require_bytes(item, "parts");
        std::string_view part(PyBytes_AS_STRING(item.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(item.ptr())));
        q::split_fields(part, '\x01', fields);
        out.append(cp950 ? build->cp950(Cp950Fields{fields}, nullptr) : build->utf8(TextFields{fields}, nullptr));
    }
    return out;
}

namespace eq = varnex::quote::equity;

// Internal, for tests and benchmarks: `bytes` decoded strictly from CP950 as
// the stock quote decoder reads a body. A byte that is not CP950 raises
// UnicodeDecodeError, as the host's own codec does.
nb::object decode_cp950(nb::bytes data) {
    thread_local std::vector<char16_t> units;
    const std::string_view bytes(data.c_str(), data.size());
    if (units.size() < bytes.size()) units.resize(bytes.size());
    const auto r = varnex::cp950::decode_strict_utf16(bytes, units.data());
    if (r.fault) {
        const Py_ssize_t at = static_cast<Py_ssize_t>(r.fault->position);
        PyObject* err = PyUnicodeDecodeError_Create(
            "cp950", bytes.data(), static_cast<Py_ssize_t>(bytes.size()), at, at + 1,
            r.fault->incomplete ? "incomplete multibyte sequence" : "illegal multibyte sequence");
        if (err) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, err);
            Py_DECREF(err);
        }
        throw nb::python_error();
    }
    // The str in its narrowest form, filled straight from the units.
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(r.count), r.max_unit);
    if (!s) throw nb::python_error();
    const char16_t* u = units.data();
    if (r.max_unit < 0x80) {
        std::memcpy(PyUnicode_DATA(s), bytes.data(), r.count);  // ASCII: the bytes are the text
    } else if (PyUnicode_KIND(s) == PyUnicode_2BYTE_KIND) {
        std::memcpy(PyUnicode_DATA(s), u, r.count * sizeof(char16_t));
    } else {
        auto* out = static_cast<Py_UCS1*>(PyUnicode_DATA(s));
        for (size_t i = 0, n = r.count; i < n; ++i) out[i] = static_cast<Py_UCS1>(u[i]);
    }
    return nb::steal(s);
}

// Internal, for tests: the records of one stock quote frame as the stream
// decoder reads it, every kind wanted: a list of (answer?, format code,
// record). The decoder's failures raise.
nb::list decode_frame(nb::bytes frame) {
    struct Sink {
        nb::list out;
        bool wants(eq::Kind) const { return true; }
        void add(bool reply, eq::Kind k, q::Fields f) {
            const eq::KindInfo& i = eq::info(k);
            size_t at = 0;
            while (kDataNames[at] != i.record) ++at;
            out.append(nb::make_tuple(reply, nb::str(i.format.data(), i.format.size()),
                                      kBuilders[at].cp950(Cp950Fields{f}, nullptr)));
        }
        void item(eq::Kind k, q::Fields f) { add(false, k, f); }
        void answer_part(eq::Kind k, q::Fields f) { add(true, k, f); }
    } sink;
    eq::Scratch scratch;
    eq::decode_frame(std::span(reinterpret_cast<const std::uint8_t*>(frame.c_str()), frame.size()), sink, scratch);
    return sink.out;
}

}  // namespace

NB_MODULE(equityticks, m) {
    for (size_t i = 0; i < std::size(kDataSpecs); ++i) {
        nb::object type = make_record_type(kDataSpecs[i]);
        g_data_types[i] = type.ptr();
        add_record_type(m, type);
    }
    for (const RecordSpec& spec : kResponseSpecs) add_record_type(m, make_record_type(spec));
    m.def("_from_messages", &from_messages, nb::arg("cls"), nb::arg("parts"), nb::arg("cp950") = false);
    m.def("_decode_cp950", &decode_cp950, nb::arg("data"),
          "Internal (tests, benchmarks): bytes decoded strictly from CP950, as the stock quote stream reads them.");
    m.def("_decode_frame", &decode_frame, nb::arg("frame"),
          "Internal (tests): (answer?, format code, record) of every part of one stock quote frame.");
}
