// varnex.quote.equityticks: the stock, OTC and index records and their result
// records.
#include <nanobind/nanobind.h>

#include "bind/quote/tickrecords.h"
#include "core/quote/equityticks.h"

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

using Builder = nb::object (*)(q::Fields);
constexpr Builder kBuilders[] = {
    tick_record<q::BaseData>, tick_record<q::OTCBaseData>,      tick_record<q::TickData>,
    tick_record<q::TickDataOpenClose>, tick_record<q::IndexData>,
};
static_assert(std::size(kBuilders) == std::size(kDataSpecs));

const RecordSpec kResponseSpecs[] = {
    response_spec(kModule, "BaseDataResponse", "查詢個股基本資料回覆物件"),
    response_spec(kModule, "OTCBaseDataResponse", "查詢上櫃股票個股基本資料回覆物件"),
    response_spec(kModule, "TickDataResponse", "查詢個股競價交易即時行情資訊回覆物件"),
    response_spec(kModule, "TickDataOpenCloseResponse", "查詢個股競價交易開(收)盤價資料回覆物件"),
    response_spec(kModule, "IndexDataResponse", "查詢指數回覆物件"),
};

PyObject* g_data_types[std::size(kDataSpecs)];  // owned by the module

// Records of class `cls` from message parts without their format code (bytes,
// UTF-8, fields cut at 0x01), through the decoders' path. For tests and
// benchmarks.
nb::list from_messages(nb::handle cls, nb::handle parts) {
    if (!PyList_CheckExact(parts.ptr())) raise_arg_type_error("parts", "list", parts);
    Builder build = nullptr;
    for (size_t i = 0; i < std::size(kBuilders); ++i)
        if (cls.ptr() == g_data_types[i]) build = kBuilders[i];
    if (!build) raise_arg_type_error("cls", "a stock quote record class", cls);
    nb::list out;
    std::vector<std::string_view> fields;
    for (nb::handle item : nb::borrow<nb::list>(parts)) {
        require_bytes(item, "parts");
        std::string_view part(PyBytes_AS_STRING(item.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(item.ptr())));
        q::split_fields(part, '\x01', fields);
        out.append(build(fields));
    }
    return out;
}

}  // namespace

NB_MODULE(equityticks, m) {
    for (size_t i = 0; i < std::size(kDataSpecs); ++i) {
        nb::object type = make_record_type(kDataSpecs[i]);
        g_data_types[i] = type.ptr();
        add_record_type(m, type);
    }
    for (const RecordSpec& spec : kResponseSpecs) add_record_type(m, make_record_type(spec));
    m.def("_from_messages", &from_messages, nb::arg("cls"), nb::arg("parts"));
}
