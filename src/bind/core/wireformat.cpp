// varnex.core.wireformat: the frame constants and the builders of every frame
// a client sends, in the three header dialects, and the Server record.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>

#include <stdexcept>
#include <string_view>

#include "bind/support/records/record.h"
#include "core/wire/frame.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace wire = varnex::wire;

namespace {

// Empty tag types, one for each Python class that serves as a namespace. nanobind registers a
// class by its C++ type, so two of these classes can't share a tag. None gets a constructor, so
// Python uses their constants and static methods without an instance.
struct RawNs {};
struct ServiceSpecNs {};
struct QuoteSpecNs {};
struct EquityfeedSpecNs {};
struct TransCodeNs {};

// ---- argument conversion -------------------------------------------------------

[[noreturn]] void type_error(const char* name, const char* expected, nb::handle got) {
    // Passing 5 as a str argument called userid gives "userid must be str, not int". The error has
    // to be set before the throw, because nb::python_error takes over the pending Python error.
    PyErr_Format(PyExc_TypeError, "%s must be %s, not %.200s", name, expected, Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

// UTF-8 of a text argument (valid while `value` lives).
std::string_view text(nb::handle value, const char* name) {
    // The view points into the UTF-8 form that the str object itself caches, so nothing is copied.
    // The call's arguments stay alive until a builder returns, which is long enough here, but a
    // view must not be stored.
    if (!PyUnicode_Check(value.ptr())) type_error(name, "str", value);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    // A str with a lone surrogate has no UTF-8 form. Python has then already set the
    // UnicodeEncodeError that this throw passes on.
    if (!p) throw nb::python_error();
    return {p, static_cast<std::size_t>(n)};
}

// A byte-string argument (bytes, bytearray or another contiguous buffer).
class Bytes {
public:
    Bytes(nb::handle value, const char* name) {
        // PyBUF_SIMPLE asks for one contiguous run of bytes, so memoryview(b"abcd")[::2] is
        // refused like a str. The buffer error is cleared so that the caller sees the TypeError
        // with the argument's name. After a throw here the destructor doesn't run, so a view that
        // was never filled isn't released.
        if (PyUnicode_Check(value.ptr()) || PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            type_error(name, "a bytes-like object", value);
        }
    }
    // Until this release the exporter is locked: a bytearray, for example, can't be resized while
    // a Bytes object holds it.
    ~Bytes() { PyBuffer_Release(&view_); }
    // A copy would release the same buffer twice.
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    std::string_view view() const { return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)}; }

private:
    Py_buffer view_{};
};

// A head argument: exactly one byte.
std::uint8_t one_byte(nb::handle value, const char* name) {
    Bytes b(value, name);
    // Both b"" and b"ab" end here, reported with the sizes 0 and 2. The check also makes the read
    // of element 0 below valid.
    if (b.view().size() != 1) {
        PyErr_Format(PyExc_ValueError, "%s must be exactly one byte, got %zd", name, (Py_ssize_t)b.view().size());
        throw nb::python_error();
    }
    return static_cast<std::uint8_t>(b.view()[0]);
}

// The explicit size keeps zero bytes inside a frame; a conversion from a C string would stop at
// the first one.
nb::bytes to_bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }
// nb::bytes copies the character, so handing it the address of a local is fine.
nb::bytes byte(std::uint8_t b) {
    const char c = static_cast<char>(b);
    return nb::bytes(&c, 1);
}

// ---- record tables -------------------------------------------------------------

const RecordSpec kServiceHeader{
    "varnex.core.wireformat", "ServiceSpec.Header", "委託服務電文表頭",
    {{"head"}, {"messagetime"}, {"seq"}, {"function"}, {"systemcode"}, {"returnCode"}, {"encode"}, {"data"},
     {"length"}},
    RecordInit::Fields,
};

// The dotted name matches where the type ends up: NB_MODULE adds it to the QuoteSpec class and not
// to the module. Unlike the service header with its single seq, this one has oldseq and newseq.
const RecordSpec kQuoteHeader{
    "varnex.core.wireformat", "QuoteSpec.Header", "報價電文表頭",
    {{"head"}, {"messagetime"}, {"oldseq"}, {"newseq"}, {"userid"}, {"length"}},
    RecordInit::Fields,
};

// Each entry gives a name only, so the remaining members of the field description keep their
// defaults.
const RecordSpec kQuoteData{
    "varnex.core.wireformat", "QuoteSpec.Data", "報價商品項目",
    {{"type"}, {"productkind"}, {"productid"}},
    RecordInit::Fields,
};

// These are the six fields of the quote header with transcode and ordersrc inserted between userid
// and length. Code that handles both headers by position must therefore treat length differently:
// it is the sixth field there and the eighth here.
const RecordSpec kEquityHeader{
    "varnex.core.wireformat", "EquityfeedSpec.Header", "證券報價電文表頭",
    {{"head"}, {"messagetime"}, {"oldseq"}, {"newseq"}, {"userid"}, {"transcode"}, {"ordersrc"}, {"length"}},
    RecordInit::Fields,
};

// Same three fields as kQuoteData, yet a record type of its own, since it belongs to
// EquityfeedSpec.
const RecordSpec kEquityData{
    "varnex.core.wireformat", "EquityfeedSpec.Data", "證券報價商品項目",
    {{"type"}, {"productkind"}, {"productid"}},
    RecordInit::Fields,
};

// The one record of this module that belongs to the module itself and uses RecordInit::FromJson.
// Its entries are positional, so the nullptr and true placeholders must stay for the doc and type
// strings to land in the right members.
const RecordSpec kServer{
    "varnex.core.wireformat", "Server", "可選擇的主機",
    {{"name", nullptr, true, "主機名稱", nullptr, "str"},
     {"ip", nullptr, true, "主機位址", nullptr, "str"},
     {"port", nullptr, true, "連接埠", nullptr, "int"}},
    RecordInit::FromJson,
};

}  // namespace

// The static methods below share one path: text(), Bytes or one_byte() checks and borrows the
// Python arguments, a builder in varnex::wire makes the frame as a std::string, and to_bytes()
// copies that into a bytes object. Argument types are thus checked here, while the layout of a
// frame is decided in the core.
NB_MODULE(wireformat, m) {
    m.doc() = "TCP frame format: constants and builders of the three header dialects.";

    // ---- Raw -------------------------------------------------------------------------
    nb::class_<RawNs> raw(m, "Raw", "共用電文常數");
    // The two lengths become Python ints. The heads and END become bytes of length one, so they
    // compare equal to a slice such as frame[:1] but not to frame[0], which is an int.
    raw.attr("HEADER_LENGTH") = wire::kHeaderLength;
    raw.attr("END_LENGTH") = wire::kEndLength;
    raw.attr("HEAD_CONNECTING") = byte(wire::kHeadConnecting);
    raw.attr("HEAD_CONNECTED") = byte(wire::kHeadConnected);
    raw.attr("HEAD_ALIVE") = byte(wire::kHeadAlive);
    raw.attr("HEAD_MSG") = byte(wire::kHeadMsg);
    raw.attr("HEAD_VIPMSG") = byte(wire::kHeadVipMsg);
    raw.attr("END") = byte(wire::kEnd);
    raw.def_static(
        "get_body_len",
        [](nb::handle buffer) {
            // The header has to start at offset 0 of the argument. A caller whose receive buffer
            // still holds earlier data must slice that off first.
            Bytes b(buffer, "buffer");
            const auto v = b.view();
            return wire::body_len({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
        },
        nb::arg("buffer"), "The body length held in bytes 48 and 49 of the header at the start of `buffer`.");

    // ---- ServiceSpec -----------------------------------------------------------------
    nb::class_<ServiceSpecNs> service(m, "ServiceSpec", "委託服務電文");
    // These codes are str, the type that msg() below demands for its function argument. "200" can
    // be passed straight on, while the int 200 raises a TypeError.
    service.attr("HOMEDEAL_ORDER") = "200";
    service.attr("HOMEDEAL_RERLY") = "300";
    service.attr("HOMEDEAL_MATCH") = "301";
    service.attr("ABROADDEAL_ORDER") = "210";
    service.attr("ABROADDEAL_RERLY") = "310";
    service.attr("ABROADDEAL_MATCH") = "311";
    // The format is a view with its own length, so the size is passed along and no terminating
    // zero is relied on.
    service.attr("HEADER_FORMAT") = nb::str(wire::service::kHeaderFormat.data(), wire::service::kHeaderFormat.size());
    service.attr("SYSTEMCODE") = nb::str(wire::service::kSystemCode.data(), wire::service::kSystemCode.size());
    // The class object must exist before its record type can be added to it, hence the order here
    // and in the two classes below.
    add_record_type(service, make_record_type(kServiceHeader));
    service.def_static(
        "connecting",
        [](nb::handle userid) {
            // The service dialect takes the user id as bytes, whereas the quote and equity
            // builders take a str. Passing b"abc" to those raises a TypeError, and so does "abc"
            // here.
            Bytes u(userid, "userid");
            return to_bytes(wire::service::connecting(u.view()));
        },
        nb::arg("userid"), "產生connecting電文 (rotated behind the header)");
    service.def_static("alive", [] { return to_bytes(wire::service::alive()); }, "產生alive電文");
    service.def_static(
        "msg",
        [](nb::handle function, nb::handle seq, nb::handle body) {
            // function is text, but seq and body are raw bytes. The two Bytes objects keep their
            // buffers locked until both frames have been copied out.
            const std::string_view f = text(function, "function");
            Bytes s(seq, "seq"), b(body, "body");
            // The order of the pair is part of the Python interface: the rotated frame comes first
            // and the plain one second.
            auto [rotated, plain] = wire::service::msg(f, s.view(), b.view());
            return nb::make_tuple(to_bytes(rotated), to_bytes(plain));
        },
        nb::arg("function"), nb::arg("seq"), nb::arg("body"),
        "The business frame: (frame rotated behind the header, the same frame plain).");

    // ---- QuoteSpec -------------------------------------------------------------------
    nb::class_<QuoteSpecNs> quote(m, "QuoteSpec", "報價電文");
    quote.attr("HEADER_FORMAT") = nb::str(wire::quote::kHeaderFormat.data(), wire::quote::kHeaderFormat.size());
    add_record_type(quote, make_record_type(kQuoteHeader));
    quote.attr("DATA_FORMAT") = nb::str(wire::quote::kDataFormat.data(), wire::quote::kDataFormat.size());
    add_record_type(quote, make_record_type(kQuoteData));
    // A str of one character, unlike the bytes constants around it. It has to be encoded before it
    // can be joined with bytes.
    quote.attr("SPLIT_CODE") = "\x01";
    // The one-byte form is what one_byte() requires, so these constants have the right type for a
    // format argument, which an int has not.
    quote.attr("REG_ITEM") = byte(wire::quote::kRegItem);
    quote.attr("UNREG_ITEM") = byte(wire::quote::kUnregItem);
    quote.attr("HEAD_REAL") = byte(wire::quote::kHeadReal);
    quote.attr("HEAD_QUERY") = byte(wire::quote::kHeadQuery);
    quote.attr("FREG_ITEM") = byte(wire::quote::kFRegItem);
    quote.attr("FUNREG_ITEM") = byte(wire::quote::kFUnregItem);
    quote.attr("FHEAD_REAL") = byte(wire::quote::kFHeadReal);
    quote.attr("FHEAD_QUERY") = byte(wire::quote::kFHeadQuery);
    quote.def_static(
        "connecting", [](nb::handle userid) { return to_bytes(wire::quote::connecting(text(userid, "userid"))); },
        nb::arg("userid"), "產生connecting電文");
    quote.def_static(
        "alive", [](nb::handle userid) { return to_bytes(wire::quote::alive(text(userid, "userid"))); },
        nb::arg("userid"), "產生alive電文");
    quote.def_static(
        "msg",
        [](nb::handle systemcode, nb::handle function, nb::handle body) {
            // systemcode and function must be str, while body is taken as bytes and isn't encoded
            // here. A caller with text encodes it first and so chooses the encoding.
            const std::string_view s = text(systemcode, "systemcode"), f = text(function, "function");
            Bytes b(body, "body");
            return to_bytes(wire::quote::msg(s, f, b.view()));
        },
        nb::arg("systemcode"), nb::arg("function"), nb::arg("body"));
    quote.def_static(
        "data",
        [](nb::handle userid, nb::handle format, nb::handle type, nb::handle productkind, nb::handle productid) {
            // C++ leaves open the order in which these arguments are evaluated. When two of them
            // are bad, which one the TypeError names is therefore not fixed. one_byte() returns a
            // plain value, so its buffer is already released when the builder runs.
            return to_bytes(wire::quote::data(text(userid, "userid"), one_byte(format, "format"), text(type, "type"),
                                              text(productkind, "productkind"), text(productid, "productid")));
        },
        nb::arg("userid"), nb::arg("format"), nb::arg("type"), nb::arg("productkind"), nb::arg("productid"));
    quote.def_static(
        "xdata",
        [](nb::handle userid, nb::handle format, nb::handle type, nb::handle productkind, nb::handle productid) {
            // Takes the same five arguments as data() with the same conversions; the two differ
            // only in the core builder they call.
            return to_bytes(wire::quote::xdata(text(userid, "userid"), one_byte(format, "format"), text(type, "type"),
                                               text(productkind, "productkind"), text(productid, "productid")));
        },
        nb::arg("userid"), nb::arg("format"), nb::arg("type"), nb::arg("productkind"), nb::arg("productid"));
    quote.def_static(
        "abroadticks",
        [](nb::handle userid, nb::handle format, nb::handle function, nb::handle exchange, nb::handle symbol,
           nb::handle Ym, nb::handle cp, nb::handle strike) {
            // Everything except format is text, the strike included: "100" is accepted and the
            // number 100 raises a TypeError.
            return to_bytes(wire::quote::abroadticks(text(userid, "userid"), one_byte(format, "format"),
                                                     text(function, "function"), text(exchange, "exchage"),
                                                     text(symbol, "symbol"), text(Ym, "Ym"), text(cp, "cp"),
                                                     text(strike, "strike")));
        },
        nb::arg("userid"), nb::arg("format"), nb::arg("function"), nb::arg("exchage"), nb::arg("symbol"),
        nb::arg("Ym"), nb::arg("cp"), nb::arg("strike"));

    // ---- EquityfeedSpec --------------------------------------------------------------
    nb::class_<EquityfeedSpecNs> equity(m, "EquityfeedSpec", "證券報價電文");
    // This dialect publishes its own connection heads and END, next to those of Raw. Code for
    // equity frames should take them from this class and not assume that the two sets agree.
    equity.attr("HEADER_FORMAT") = nb::str(wire::equity::kHeaderFormat.data(), wire::equity::kHeaderFormat.size());
    equity.attr("DATA_FORMAT") = nb::str(wire::equity::kDataFormat.data(), wire::equity::kDataFormat.size());
    equity.attr("HEAD_CONNECTING") = byte(wire::equity::kHeadConnecting);
    equity.attr("HEAD_CONNECTED") = byte(wire::equity::kHeadConnected);
    equity.attr("HEAD_ALIVE") = byte(wire::equity::kHeadAlive);
    equity.attr("REG_ITEM") = byte(wire::equity::kRegItem);
    equity.attr("UNREG_ITEM") = byte(wire::equity::kUnregItem);
    equity.attr("HEAD_QUERY") = byte(wire::equity::kHeadQuery);
    equity.attr("HEAD_REPLY") = byte(wire::equity::kHeadReply);
    equity.attr("HEAD_REAL") = byte(wire::equity::kHeadReal);
    equity.attr("SPLIT_CODE") = "\x01";
    equity.attr("END") = byte(wire::equity::kEnd);
    {
        namespace tc = wire::equity::transcode;
        // Passing equity as the scope nests the class, so Python sees EquityfeedSpec.TransCode.
        // The values are one-byte bytes objects, ready for the transcode argument of data() below.
        nb::class_<TransCodeNs> codes(equity, "TransCode", "訊息類別");
        codes.attr("Data01") = byte(tc::kData01);
        codes.attr("Data03") = byte(tc::kData03);
        codes.attr("Data06") = byte(tc::kData06);
        codes.attr("Data10") = byte(tc::kData10);
        codes.attr("Data12") = byte(tc::kData12);
        codes.attr("OTC_Data01") = byte(tc::kOtcData01);
        codes.attr("OTC_Data03") = byte(tc::kOtcData03);
        codes.attr("OTC_Data06") = byte(tc::kOtcData06);
        codes.attr("OTC_Data11") = byte(tc::kOtcData11);
        codes.attr("OTC_Data12") = byte(tc::kOtcData12);
    }
    add_record_type(equity, make_record_type(kEquityHeader));
    add_record_type(equity, make_record_type(kEquityData));
    equity.def_static(
        "connecting", [](nb::handle userid) { return to_bytes(wire::equity::connecting(text(userid, "userid"))); },
        nb::arg("userid"), "產生connecting電文\n\n:param userid: 登入id");
    equity.def_static(
        "alive", [](nb::handle userid) { return to_bytes(wire::equity::alive(text(userid, "userid"))); },
        nb::arg("userid"), "產生alive電文\n\n:param userid: 登入id");
    equity.def_static(
        "data",
        [](nb::handle userid, nb::handle format, nb::handle transcode, nb::handle product_id) {
            // userid and format are converted in separate statements, so a bad userid is reported
            // before a bad format.
            const std::string_view u = text(userid, "userid");
            const std::uint8_t f = one_byte(format, "format");
            // transcode goes through Bytes and not one_byte(), so its length isn't checked at this
            // point and the core receives whatever bytes were given.
            Bytes t(transcode, "transcode");
            return to_bytes(wire::equity::data(u, f, t.view(), text(product_id, "product_id")));
        },
        nb::arg("userid"), nb::arg("format"), nb::arg("transcode"), nb::arg("product_id"));

    // ---- Server ----------------------------------------------------------------------
    add_record_type(m, make_record_type(kServer));
}
