// varnex.trade.homeorderio: Homeorderio, the message logic of domestic orders.
//
// A thin layer over order::home::HomeOrderBook: it reads the caller's request
// record, converts values, and hands back the core's records as Python
// objects. The order client's receive thread uses the same book directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>

#include <string>
#include <vector>

#include "bind/support/args.h"
#include "bind/support/corerecord.h"
#include "bind/support/record.h"
#include "core/order/home.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace home = varnex::order::home;
using home::HomeOrderBook;

namespace {

constexpr const char* kModule = "varnex.trade.homeorderio";

// ---- Send200 ---------------------------------------------------------------------

PyObject* g_orderio_class = nullptr;  // Homeorderio, for the defaults that follow its constants

PyObject* text_default(const char* s) { return PyUnicode_FromString(s); }
PyObject* class_constant(const char* name, const char* fallback) {
    if (g_orderio_class) return PyObject_GetAttrString(g_orderio_class, name);
    return text_default(fallback);
}
PyObject* d_empty() { return text_default(""); }
PyObject* d_zero() { return PyLong_FromLong(0); }
PyObject* d_odrsrc() { return class_constant("ODRSRC", "s"); }
PyObject* d_odrmedia() { return class_constant("ODRMEDIA", ""); }
PyObject* d_order_src() { return class_constant("ORDER_SRC", "A"); }
PyObject* d_infor_src() { return class_constant("INFOR_SRC", "999"); }
PyObject* d_id() { return text_default("N"); }
PyObject* d_aeflag() { return text_default("0"); }

FieldSpec f(const char* name, DefaultFactory d = d_empty) {
    return FieldSpec{.name = name, .required = false, .dflt = d};
}

const RecordSpec kSend200{
    kModule,
    "Homeorderio.Send200",
    "委託電文: 29 個欄位, 依序組成送出的電文與簽章原文",
    {f("exectype"), f("orderno"), f("productkind"), f("brokerid"), f("investoracno"), f("subact"), f("productid"),
     f("bs"), f("ordertype"), f("price", d_zero), f("orderqty", d_zero), f("ordercondition"), f("opencloseflag"),
     f("ae"), f("odrsrc", d_odrsrc), f("odrmedia", d_odrmedia), f("order_src", d_order_src),
     f("infor_src", d_infor_src), f("device"), f("flowgroup"), f("tradedate"), f("ip"), f("id", d_id), f("oridata"),
     f("signdata"), f("note"), f("op"), f("aeflag", d_aeflag), f("loginid")},
    RecordInit::Fields,
    false};

// Reads the request's fields by name (AttributeError for a missing one).
home::Request read_request(nb::handle obj, bool signed_fields_only) {
    home::Request r;
    const order::Schema& s = home::request_schema();
    for (std::size_t i = 0; i < home::req::count; ++i) {
        if (signed_fields_only && (i == home::req::oridata || i == home::req::signdata)) continue;
        r[i] = request_value(nb::getattr(obj, s.fields[i].name));
    }
    return r;
}

nb::bytes to_bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }

nb::object py_text(const std::string& s) { return to_python(order::Value::text(s)); }

// The bytes of a bytes argument, refusing anything else.
std::string bytes_arg(nb::handle h, const char* name) {
    require_bytes(h, name);
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(h.ptr(), &p, &n) != 0) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

std::string text_arg(nb::handle h, const char* name) {
    require_str(h, name);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

// ---- reply and fill messages -------------------------------------------------------

template <class M>
void bind_message(nb::handle scope, const char* name) {
    bind_order_record<M>(scope, name, false)
        .def(nb::new_([](nb::handle data) {
                 if (!PyList_CheckExact(data.ptr())) raise_arg_type_error("data", "list", data);
                 const Py_ssize_t n = PyList_GET_SIZE(data.ptr());
                 std::vector<std::string> items;
                 items.reserve(static_cast<std::size_t>(n));
                 for (Py_ssize_t i = 0; i < n; ++i) {
                     PyObject* item = PyList_GET_ITEM(data.ptr(), i);
                     if (!PyUnicode_Check(item)) {
                         PyErr_Format(PyExc_TypeError, "item %zd of 'data' is %.200s, not text", i,
                                      Py_TYPE(item)->tp_name);
                         throw nb::python_error();
                     }
                     Py_ssize_t len = 0;
                     const char* p = PyUnicode_AsUTF8AndSize(item, &len);
                     if (!p) throw nb::python_error();
                     items.emplace_back(p, static_cast<std::size_t>(len));
                 }
                 auto rec = std::make_shared<M>();
                 rec->fill_from(items);
                 return rec;
             }),
             nb::arg("data").none());
}

// What a send changed, for _revert_send.
struct SendTicket {
    home::SendUndo undo;
};

void translate(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const order::MissingKey& e) {
        nb::object key = py_text(e.key);
        PyErr_SetObject(PyExc_KeyError, key.ptr());
    } catch (const order::FieldTypeError& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    }
}

// Makes the public names of `module` names of `m` too (what a star import gives).
void reexport(nb::module_& m, const char* module) {
    nb::module_ src = nb::module_::import_(module);
    nb::object names = nb::hasattr(src, "__all__") ? nb::getattr(src, "__all__")
                                                   : nb::steal(PyObject_Dir(src.ptr()));
    for (nb::handle name : names) {
        const std::string n = nb::cast<std::string>(name);
        if (n.empty() || n[0] == '_' || nb::hasattr(m, n.c_str())) continue;
        nb::setattr(m, name, nb::getattr(src, name));
    }
}

}  // namespace

NB_MODULE(homeorderio, m) {
    reexport(m, "varnex.core.common");
    reexport(m, "varnex.core.wirelink");
    reexport(m, "varnex.trade.hometicks");
    nb::register_exception_translator(translate);

    nb::class_<HomeOrderBook> cls(m, "Homeorderio",
                                  "內期委託電文邏輯: 委託序號、委託電文、回報與成交的委託狀態");
    g_orderio_class = cls.ptr();

    // Request and reply kinds, status texts and codes, request defaults.
    const std::pair<const char*, std::string_view> constants[] = {
        {"NEW_ORDER", home::NEW_ORDER},
        {"CANCEL_ORDER", home::CANCEL_ORDER},
        {"DELETE_ORDER", home::DELETE_ORDER},
        {"CHANGE_ORDER", home::CHANGE_ORDER},
        {"ERROR_REPLY", home::ERROR_REPLY},
        {"PART_MATCH", home::PART_MATCH},
        {"FULL_MATCH", home::FULL_MATCH},
        {"ORDERING", home::ORDERING},
        {"ORDERINGCANCEL", home::ORDERINGCANCEL},
        {"ORDERINGDEL", home::ORDERINGDEL},
        {"ORDERINGCHANGE", home::ORDERINGCHANGE},
        {"ORDERED", home::ORDERED},
        {"ORDEREDDEL", home::ORDEREDDEL},
        {"ORDEREDCANCEL", home::ORDEREDCANCEL},
        {"MATCHEDPART", home::MATCHEDPART},
        {"MATCHED", home::MATCHED},
        {"ORDEREDCHANGE", home::ORDEREDCHANGE},
        {"START", home::START},
        {"ORDERED_CODE", home::ORDERED_CODE},
        {"ORDEREDDEL_CODE", home::ORDEREDDEL_CODE},
        {"ORDEREDCANCEL_CODE", home::ORDEREDCANCEL_CODE},
        {"MATCHEDPART_CODE", home::MATCHEDPART_CODE},
        {"MATCHED_CODE", home::MATCHED_CODE},
        {"ORDEREDCHANGE_CODE", home::ORDEREDCHANGE_CODE},
        {"ODRSRC", home::ODRSRC},
        {"ODRMEDIA", home::ODRMEDIA},
        {"ORDER_SRC", home::ORDER_SRC},
        {"INFOR_SRC", home::INFOR_SRC},
    };
    for (const auto& [name, value] : constants) cls.attr(name) = py_text(std::string(value));

    add_record_type(cls, make_record_type(kSend200));
    bind_message<home::ReplyMessage>(cls, "Response300");
    bind_message<home::FillMessage>(cls, "Response301");
    nb::class_<SendTicket>(cls, "SendTicket", "一筆已編號委託的紀錄變更, 供送出失敗時還原");

    cls.def(nb::init<>())
        .def(
            "set_beginseq",
            [](HomeOrderBook& self, nb::handle seq) {
                const std::string s = text_arg(seq, "seq");
                nb::gil_scoped_release unlocked;
                self.set_beginseq(s);
            },
            nb::arg("seq").none(), "設定委託序號前綴 (前後空白去除; 空白則不變) 並重新計數")
        .def("getseq",
             [](HomeOrderBook& self) {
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
            [](HomeOrderBook& self, nb::handle returncode, nb::handle message, nb::handle seq) {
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
            [](nb::handle obj) { return to_bytes(home::request_body(read_request(obj, false))); },
            nb::arg("obj").none(), "委託電文本文: 29 個欄位各以 0x01 結尾")
        .def_static(
            "convert_to_str",
            [](nb::handle obj) { return py_text(home::signed_text(read_request(obj, true))); },
            nb::arg("obj").none(), "簽章原文: oridata 與 signdata 以外的欄位各接一個空白")
        .def(
            "order_send",
            [](HomeOrderBook& self, nb::handle obj) {
                // Microseconds under the order-state lock: not worth giving up the GIL here.
                HomeOrderBook::Sent sent = self.send(read_request(obj, false));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain));
            },
            nb::arg("obj").none(), "編號並記錄委託, 傳回 (序號, 送出的電文, 未編碼的電文)")
        .def(
            "_order_send",
            [](HomeOrderBook& self, nb::handle obj) {
                HomeOrderBook::Sent sent = self.send(read_request(obj, false));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain),
                                      nb::cast(SendTicket{std::move(sent.undo)}));
            },
            nb::arg("obj").none(),
            "order_send, and a ticket with which _revert_send takes the request's changes back when its frame "
            "could not be written")
        .def(
            "_revert_send",
            [](HomeOrderBook& self, const SendTicket& ticket) { self.revert(ticket.undo); }, nb::arg("ticket"))
        .def(
            "parse_reply",
            [](HomeOrderBook& self, nb::handle obj, nb::handle seq) {
                order::RecordPtr reply = core_record(obj, "obj", &home::reply_message_schema());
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
            [](HomeOrderBook& self, nb::handle obj, nb::handle seq) -> nb::object {
                order::RecordPtr fill = core_record(obj, "obj", &home::fill_message_schema());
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
            "成交回報: 傳回 (委託回報, 成交回報); 已處理過的成交序號傳回 None")
        .def_prop_ro("_SeqData",
                     [](const HomeOrderBook& self) {
                         std::lock_guard g(order::state_mutex());
                         return make_map_view(self.seq_data());
                     })
        .def_prop_ro("_NewSeqData",
                     [](const HomeOrderBook& self) {
                         std::lock_guard g(order::state_mutex());
                         return make_map_view(self.new_seq_data());
                     })
        .def_prop_ro("_matchData",
                     [](const HomeOrderBook& self) {
                         std::lock_guard g(order::state_mutex());
                         return make_map_view(self.match_data());
                     })
        .def_prop_rw(
            "_ordernoData",
            [](const HomeOrderBook& self) {
                std::lock_guard g(order::state_mutex());
                return make_map_view(self.orderno_data());
            },
            [](HomeOrderBook& self, nb::handle value) {
                order::RecordMapPtr map = map_from_python(value, home::order_schema(), "_ordernoData");
                std::lock_guard g(order::state_mutex());
                self.replace_orderno_data(std::move(map));
            })
        .def_prop_rw(
            "_NetWorkIdTable",
            [](const HomeOrderBook& self) {
                std::lock_guard g(order::state_mutex());
                return make_map_view(self.networkid_data());
            },
            [](HomeOrderBook& self, nb::handle value) {
                order::RecordMapPtr map = map_from_python(value, home::order_schema(), "_NetWorkIdTable");
                std::lock_guard g(order::state_mutex());
                self.replace_networkid_data(std::move(map));
            })
        .def(
            "_install_working_orders",
            [](HomeOrderBook& self, std::uint64_t since, nb::handle batches) {
                if (!PyList_CheckExact(batches.ptr())) raise_arg_type_error("batches", "list", batches);
                std::vector<HomeOrderBook::ReloadBatch> in;
                for (nb::handle item : batches) {
                    auto t = nb::cast<nb::tuple>(item);
                    if (t.size() != 3) throw nb::value_error("a batch is (actno, ok, rows)");
                    HomeOrderBook::ReloadBatch b;
                    b.actno = text_arg(t[0], "actno");
                    b.ok = nb::cast<bool>(t[1]);
                    if (!t[2].is_none())
                        for (nb::handle row : t[2]) b.rows.push_back(core_record(row, "rows", &home::order_schema()));
                    in.push_back(std::move(b));
                }
                return self.install_working_orders(since, in);
            },
            nb::arg("since"), nb::arg("batches"),
            "Installs reloaded working orders: [(actno, ok, rows)], rows as DOrderReply with numbers made "
            "numeric; returns how many order numbers the rows entered")
        .def(
            "_apply_frame",
            [](HomeOrderBook& self, nb::handle frame) {
                const std::string raw = bytes_arg(frame, "frame");
                HomeOrderBook::Applied a;
                {
                    nb::gil_scoped_release unlocked;
                    a = self.apply_frame(raw);
                }
                static const char* const kinds[] = {"reply", "fill", "repeated fill", "error", "accepted error",
                                                    "other"};
                nb::list fields;
                for (const std::string& f : a.fields) fields.append(py_text(f));
                return nb::make_tuple(kinds[static_cast<int>(a.kind)], py_text(a.function), fields, a.replaced,
                                      py_record(a.order), py_record(a.fill));
            },
            nb::arg("frame").none(),
            "Applies one business frame of the order server as the order client's receive thread does: "
            "(kind, function, fields, bytes not decoded, order record, fill record)")
        .def_static("_event_stamp", [] { return order::event_stamp(); })
        .def_prop_ro("_order_current_serial", [](const HomeOrderBook& self) { return self.serial(); })
        .def_prop_ro("_beginseq", [](const HomeOrderBook& self) { return py_text(self.beginseq()); });

    m.def(
        "_split_body",
        [](nb::handle body) {
            home::BodyFields out = home::split_body(bytes_arg(body, "body"));
            nb::list fields;
            for (const std::string& s : out.fields) fields.append(py_text(s));
            return nb::make_tuple(fields, out.replaced);
        },
        nb::arg("body").none(),
        "Splits a reply or fill body at 0x01 and decodes it from CP950: (fields, bytes replaced by U+FFFD).");
    m.def(
        "_mask_frame", [](nb::handle plain) { return to_bytes(home::masked_request_frame(bytes_arg(plain, "plain"))); },
        nb::arg("plain").none(),
        "A plain request frame with the signing id, signed text and signature masked, for logs.");
}
