// varnex.trade.abroadorderio: Abroadorderio, the message logic of foreign orders.
//
// A thin layer over order::abroad::AbroadOrderBook: it reads the caller's
// request record, converts values, and hands back the core's records as
// Python objects. The order client's receive thread uses the same book directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <vector>

#include "bind/support/args.h"
#include "bind/support/corerecord.h"
#include "bind/support/orderio.h"
#include "bind/support/record.h"
#include "core/order/abroad.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace abroad = varnex::order::abroad;
using abroad::AbroadOrderBook;

namespace {

constexpr const char* kModule = "varnex.trade.abroadorderio";

// ---- Send210 ---------------------------------------------------------------------

PyObject* g_orderio_class = nullptr;  // Abroadorderio, for the defaults that follow its constants

PyObject* class_constant(const char* name, const char* fallback) {
    if (g_orderio_class) return PyObject_GetAttrString(g_orderio_class, name);
    return PyUnicode_FromString(fallback);
}
PyObject* d_empty() { return PyUnicode_FromString(""); }
PyObject* d_zero() { return PyLong_FromLong(0); }
PyObject* d_odrsrc() { return class_constant("ODRSRC", "s"); }
PyObject* d_odrmedia() { return class_constant("ODRMEDIA", ""); }
PyObject* d_order_src() { return class_constant("ORDER_SRC", "A"); }
PyObject* d_infor_src() { return class_constant("INFOR_SRC", "999"); }
PyObject* d_id() { return PyUnicode_FromString("N"); }
PyObject* d_aeflag() { return PyUnicode_FromString("0"); }

FieldSpec f(const char* name, DefaultFactory d = d_empty) {
    return FieldSpec{.name = name, .required = false, .dflt = d};
}

const RecordSpec kSend210{
    kModule,
    "Abroadorderio.Send210",
    "外期委託電文: 40 個欄位, 依序組成送出的電文與簽章原文",
    {f("exectype"), f("orderno"), f("productkind"), f("brokerid"), f("investoracno"), f("subact"), f("exchange"),
     f("symbol"), f("maturitymonthyear"), f("putorcall"), f("strikeprice"), f("side1"), f("symbol2"),
     f("maturitymonthyear2"), f("putorcall2"), f("strikeprice2"), f("side2"), f("bs"), f("ordertype"),
     f("price", d_zero), f("stopprice", d_zero), f("orderqty", d_zero), f("ordercondition"), f("opencloseflag"),
     f("ae"), f("odrsrc", d_odrsrc), f("odrmedia", d_odrmedia), f("order_src", d_order_src),
     f("infor_src", d_infor_src), f("device"), f("pricebase"), f("tradedate"), f("ip"), f("id", d_id),
     f("oridata"), f("signdata"), f("note"), f("op"), f("aeflag", d_aeflag), f("loginid")},
    RecordInit::Fields,
    false};

// Reads the request's fields by name (AttributeError for a missing one).
abroad::Request read_request(nb::handle obj, bool signed_fields_only) {
    abroad::Request r;
    const order::Schema& s = abroad::request_schema();
    for (std::size_t i = 0; i < abroad::req::count; ++i) {
        if (signed_fields_only && (i == abroad::req::oridata || i == abroad::req::signdata)) continue;
        r[i] = request_value(nb::getattr(obj, s.fields[i].name));
    }
    return r;
}

// What a send changed, for _revert_send.
struct AbroadSendTicket {
    abroad::SendUndo undo;
};

template <class Get>
void def_map(nb::class_<AbroadOrderBook>& cls, const char* name, Get get) {
    cls.def_prop_ro(name, [get](const AbroadOrderBook& self) {
        std::lock_guard g(order::state_mutex());
        return make_map_view((self.*get)());
    });
}

}  // namespace

NB_MODULE(abroadorderio, m) {
    reexport(m, "varnex.core.common");
    reexport(m, "varnex.core.wirelink");
    reexport(m, "varnex.trade.abroadticks");
    register_order_error_translator();

    nb::class_<AbroadOrderBook> cls(m, "Abroadorderio",
                                    "外期委託電文邏輯: 委託序號、委託電文、回報與成交的委託狀態");
    g_orderio_class = cls.ptr();
    for (const abroad::Constant& c : abroad::constants()) cls.attr(c.name) = py_text(std::string(c.value));

    add_record_type(cls, make_record_type(kSend210));
    bind_order_message<abroad::ReplyMessage>(cls, "Response310");
    bind_order_message<abroad::FillMessage>(cls, "Response311");
    nb::class_<AbroadSendTicket>(cls, "SendTicket", "一筆已編號委託的紀錄變更, 供送出失敗時還原");

    cls.def(nb::init<>())
        .def(
            "set_beginseq",
            [](AbroadOrderBook& self, nb::handle seq) {
                const std::string s = text_arg(seq, "seq");
                nb::gil_scoped_release unlocked;
                self.set_beginseq(s);
            },
            nb::arg("seq").none(), "設定委託序號前綴 (前後空白去除; 空白則不變) 並重新計數")
        .def("getseq",
             [](AbroadOrderBook& self) {
                 std::string s;
                 {
                     nb::gil_scoped_release unlocked;
                     s = self.getseq();
                 }
                 return py_text(s);
             },
             "下一個委託序號: 前綴加上至少四位數的計數")
        .def(
            "parse_error",
            [](AbroadOrderBook& self, nb::handle returncode, nb::handle message, nb::handle seq) {
                const std::string code = text_arg(returncode, "returncode");
                const std::string msg = text_arg(message, "message");
                const std::string s = text_arg(seq, "seq");
                order::RecordPtr rec;
                {
                    nb::gil_scoped_release unlocked;
                    rec = self.apply_error(code, msg, s);
                }
                return py_record(rec);
            },
            nb::arg("returncode").none(), nb::arg("message").none(), nb::arg("seq").none(),
            "中台錯誤回覆: 標記該序號的委託並傳回其委託回報, 查無序號時傳回 None")
        .def_static(
            "convert_to_bytes",
            [](nb::handle obj) { return to_bytes(abroad::request_body(read_request(obj, false))); },
            nb::arg("obj").none(), "委託電文本文: 40 個欄位各以 0x01 結尾")
        .def_static(
            "convert_to_str",
            [](nb::handle obj) { return py_text(abroad::signed_text(read_request(obj, true))); },
            nb::arg("obj").none(), "簽章原文: oridata 與 signdata 以外的欄位各接一個空白")
        .def(
            "order_send",
            [](AbroadOrderBook& self, nb::handle obj) {
                AbroadOrderBook::Sent sent = self.send(read_request(obj, false));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain));
            },
            nb::arg("obj").none(), "編號並記錄委託, 傳回 (序號, 送出的電文, 未編碼的電文)")
        .def(
            "_order_send",
            [](AbroadOrderBook& self, nb::handle obj) {
                AbroadOrderBook::Sent sent = self.send(read_request(obj, false));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain),
                                      nb::cast(AbroadSendTicket{std::move(sent.undo)}));
            },
            nb::arg("obj").none(),
            "order_send, and a ticket with which _revert_send takes the request's changes back when its frame "
            "could not be written")
        .def(
            "_revert_send",
            [](AbroadOrderBook& self, const AbroadSendTicket& ticket) { self.revert(ticket.undo); }, nb::arg("ticket"))
        .def(
            "parse_reply",
            [](AbroadOrderBook& self, nb::handle obj, nb::handle seq) {
                order::RecordPtr reply = core_record(obj, "obj", &abroad::reply_message_schema());
                const std::string s = text_arg(seq, "seq");
                order::RecordPtr rec;
                {
                    nb::gil_scoped_release unlocked;
                    rec = self.apply_reply(*reply, s);
                }
                return py_record(rec);
            },
            nb::arg("obj").none(), nb::arg("seq").none(), "委託回報: 更新並傳回該筆委託的委託回報")
        .def(
            "parse_match",
            [](AbroadOrderBook& self, nb::handle obj, nb::handle seq) -> nb::object {
                order::RecordPtr fill = core_record(obj, "obj", &abroad::fill_message_schema());
                const std::string s = text_arg(seq, "seq");
                std::optional<std::pair<order::RecordPtr, order::RecordPtr>> result;
                {
                    nb::gil_scoped_release unlocked;
                    result = self.apply_fill(*fill, s);
                }
                if (!result) return nb::none();
                return nb::make_tuple(py_record(result->first), py_record(result->second));
            },
            nb::arg("obj").none(), nb::arg("seq").none(),
            "成交回報: 傳回 (委託回報, 成交回報); 已處理過的成交序號傳回 None");
    def_map(cls, "_SeqData", &AbroadOrderBook::seq_data);
    def_map(cls, "_NewSeqData", &AbroadOrderBook::new_seq_data);
    def_map(cls, "_matchData", &AbroadOrderBook::match_data);
    cls.def_prop_rw(
           "_ordernoData",
           [](const AbroadOrderBook& self) {
               std::lock_guard g(order::state_mutex());
               return make_map_view(self.orderno_data());
           },
           [](AbroadOrderBook& self, nb::handle value) {
               order::RecordMapPtr map = map_from_python(value, abroad::order_schema(), "_ordernoData");
               std::lock_guard g(order::state_mutex());
               self.replace_orderno_data(std::move(map));
           })
        .def_prop_rw(
            "_NetWorkIdTable",
            [](const AbroadOrderBook& self) {
                std::lock_guard g(order::state_mutex());
                return make_map_view(self.networkid_data());
            },
            [](AbroadOrderBook& self, nb::handle value) {
                order::RecordMapPtr map = map_from_python(value, abroad::order_schema(), "_NetWorkIdTable");
                std::lock_guard g(order::state_mutex());
                self.replace_networkid_data(std::move(map));
            })
        .def(
            "_apply_frame",
            [](AbroadOrderBook& self, nb::handle frame) {
                const std::string raw = bytes_arg(frame, "frame");
                AbroadOrderBook::Applied a;
                {
                    nb::gil_scoped_release unlocked;
                    a = self.apply_frame(raw);
                }
                static const char* const kinds[] = {"reply", "fill", "repeated fill", "error", "accepted error",
                                                    "other"};
                nb::list fields;
                for (const std::string& s : a.fields) fields.append(py_text(s));
                return nb::make_tuple(kinds[static_cast<int>(a.kind)], py_text(a.function), fields, a.replaced,
                                      py_record(a.order), py_record(a.fill));
            },
            nb::arg("frame").none(),
            "Applies one business frame of the order server as the order client's receive thread does: "
            "(kind, function, fields, bytes not decoded, order record, fill record)")
        .def_prop_ro("_order_current_serial", [](const AbroadOrderBook& self) { return self.serial(); })
        .def_prop_ro("_beginseq", [](const AbroadOrderBook& self) { return py_text(self.beginseq()); });

    m.def(
        "_mask_frame",
        [](nb::handle plain) { return to_bytes(abroad::masked_request_frame(bytes_arg(plain, "plain"))); },
        nb::arg("plain").none(),
        "A plain request frame with the signing id, signed text and signature masked, for logs.");
}
