// Binding helpers of the order-message modules (homeorderio, abroadorderio):
// argument reading, the nested reply-message types, error translation and the
// star import of the modules they build on.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/records/corerecord.h"
#include "bind/support/records/record.h"
#include "core/order/book.h"
#include "core/order/record.h"

namespace varnex::bind {

namespace nb = nanobind;

nb::bytes to_bytes(const std::string& s);
nb::object py_text(const std::string& s);
// The bytes of a bytes argument / the UTF-8 of a str argument; TypeError otherwise.
std::string bytes_arg(nb::handle h, const char* name);
std::string text_arg(nb::handle h, const char* name);
// The items of a message's `data` argument: a plain list of str.
std::vector<std::string> message_items(nb::handle data);

// Makes the public names of `module` names of `m` too (what a star import gives).
void reexport(nb::module_& m, const char* module);

// Translates the order logic's errors: a missing registry key to KeyError, a
// field of the wrong kind to TypeError, a refused field text to ValueError.
void register_order_error_translator();

// The fields of a market's request record (Send200, Send210): optional,
// "" unless the table gives another default. The defaults that follow the
// order-message class's constants read them from `OrderClass` (the module's
// class, set once it is bound; the fixed texts before that).
template <PyObject*& OrderClass>
struct RequestFields {
    static PyObject* text(const char* s) { return PyUnicode_FromString(s); }
    static PyObject* class_constant(const char* name, const char* fallback) {
        if (OrderClass) return PyObject_GetAttrString(OrderClass, name);
        return text(fallback);
    }
    static PyObject* empty() { return text(""); }
    static PyObject* zero() { return PyLong_FromLong(0); }
    static PyObject* odrsrc() { return class_constant("ODRSRC", "s"); }
    static PyObject* odrmedia() { return class_constant("ODRMEDIA", ""); }
    static PyObject* order_src() { return class_constant("ORDER_SRC", "A"); }
    static PyObject* infor_src() { return class_constant("INFOR_SRC", "999"); }
    static PyObject* id() { return text("N"); }
    static PyObject* aeflag() { return text("0"); }

    static FieldSpec field(const char* name, DefaultFactory d = empty) {
        return FieldSpec{.name = name, .required = false, .dflt = d};
    }
};

// Binds message type M (built from a list of texts) as `name` in `scope`.
template <class M>
void bind_order_message(nb::handle scope, const char* name) {
    bind_order_record<M>(scope, name, false)
        .def(nb::new_([](nb::handle data) {
                 std::vector<std::string> items = message_items(data);
                 auto rec = std::make_shared<M>();
                 rec->fill_from(items);
                 return rec;
             }),
             nb::arg("data").none());
}

// What a send changed, for _revert_send (one type per book).
template <class Book>
struct SendTicket {
    decltype(std::declval<typename Book::Sent>().undo) undo;
};

// Which fields of a request record are read: all, or those that are signed
// (the signed text and the signature left at their defaults).
enum class RequestRead : bool { All, Signed };

// Reads a request record of a market (`Records`, core/order/book.h) field by
// field by name (AttributeError for a missing one).
template <class Records>
typename Records::Request read_request(nb::handle obj, RequestRead which) {
    typename Records::Request r;
    const order::Schema& s = Records::request_schema();
    for (std::size_t i = 0; i < r.f.size(); ++i) {
        if (which == RequestRead::Signed && (i == Records::oridata || i == Records::signdata)) continue;
        r[i] = request_value(nb::getattr(obj, s.fields[i].name));
    }
    return r;
}

// Binds numbering, requests, replies, fills, error answers, whole frames and
// the registries of `Book` on `cls` (the order-message class of a market
// whose record types and request encodings are `Records`).
template <class Book, class Records>
void bind_order_book(nb::class_<Book>& cls) {
    using Ticket = SendTicket<Book>;
    nb::class_<Ticket>(cls, "SendTicket", "一筆已編號委託的紀錄變更, 供送出失敗時還原");
    cls.def(nb::init<>())
        .def(
            "set_beginseq",
            [](Book& self, nb::handle seq) {
                const std::string s = text_arg(seq, "seq");
                nb::gil_scoped_release unlocked;
                self.set_beginseq(s);
            },
            nb::arg("seq").none(), "設定委託序號前綴 (前後空白去除; 空白則不變): 新前綴從 1 計數, 用過的前綴接續其已發出的最大序號")
        .def(
            "getseq",
            [](Book& self) {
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
            [](Book& self, nb::handle returncode, nb::handle message, nb::handle seq) {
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
            [](nb::handle obj) { return to_bytes(Records::request_body(read_request<Records>(obj, RequestRead::All))); },
            nb::arg("obj").none(), "委託電文本文: 每個欄位各以 0x01 結尾")
        .def_static(
            "convert_to_str",
            [](nb::handle obj) { return py_text(Records::signed_text(read_request<Records>(obj, RequestRead::Signed))); },
            nb::arg("obj").none(), "簽章原文: oridata 與 signdata 以外的欄位各接一個空白")
        .def(
            "order_send",
            [](Book& self, nb::handle obj) {
                // Microseconds under the order-state lock: not worth giving up the GIL here.
                auto sent = self.send(read_request<Records>(obj, RequestRead::All));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain));
            },
            nb::arg("obj").none(), "編號並記錄委託, 傳回 (序號, 送出的電文, 未編碼的電文)")
        .def(
            "_order_send",
            [](Book& self, nb::handle obj) {
                auto sent = self.send(read_request<Records>(obj, RequestRead::All));
                return nb::make_tuple(py_text(sent.seq), to_bytes(sent.frame), to_bytes(sent.plain),
                                      nb::cast(Ticket{std::move(sent.undo)}));
            },
            nb::arg("obj").none(),
            "order_send, and a ticket with which _revert_send takes the request's changes back when its frame "
            "could not be written")
        .def(
            "_revert_send", [](Book& self, const Ticket& ticket) { self.revert(ticket.undo); }, nb::arg("ticket"))
        .def(
            "parse_reply",
            [schema = &Records::reply_message_schema()](Book& self, nb::handle obj, nb::handle seq) {
                order::RecordPtr reply = core_record(obj, "obj", schema);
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
            [schema = &Records::fill_message_schema()](Book& self, nb::handle obj, nb::handle seq) -> nb::object {
                order::RecordPtr fill = core_record(obj, "obj", schema);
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
        .def(
            "_apply_frame",
            [](Book& self, nb::handle frame) {
                const std::string raw = bytes_arg(frame, "frame");
                typename Book::Applied a;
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
        .def(
            "_install_working_orders",
            [schema = &Records::order_schema()](Book& self, std::uint64_t since, nb::handle batches) {
                if (!PyList_CheckExact(batches.ptr())) raise_arg_type_error("batches", "list", batches);
                std::vector<order::OrderBook::ReloadBatch> in;
                for (nb::handle item : batches) {
                    auto t = nb::cast<nb::tuple>(item);
                    if (t.size() != 3) throw nb::value_error("a batch is (actno, ok, rows)");
                    order::OrderBook::ReloadBatch batch;
                    batch.actno = text_arg(t[0], "actno");
                    batch.ok = nb::cast<bool>(t[1]);
                    if (!t[2].is_none())
                        for (nb::handle row : t[2]) batch.rows.push_back(core_record(row, "rows", schema));
                    in.push_back(std::move(batch));
                }
                return self.install_working_orders(since, in);
            },
            nb::arg("since"), nb::arg("batches"),
            "Installs reloaded working orders: [(actno, ok, rows)], rows as order records with numbers made "
            "numeric; returns how many order numbers the rows entered")
        .def_static("_event_stamp", [] { return order::event_stamp(); })
        .def_prop_ro("_order_current_serial", [](const Book& self) { return self.serial(); })
        .def_prop_ro("_beginseq", [](const Book& self) { return py_text(self.beginseq()); });

    auto view = [](const order::RecordMapPtr& (Book::*get)() const noexcept) {
        return [get](const Book& self) {
            std::lock_guard g(order::state_mutex());
            return make_map_view((self.*get)());
        };
    };
    cls.def_prop_ro("_SeqData", view(&Book::seq_data))
        .def_prop_ro("_NewSeqData", view(&Book::new_seq_data))
        .def_prop_ro("_matchData", view(&Book::match_data))
        .def_prop_rw("_ordernoData", view(&Book::orderno_data),
                     [schema = &Records::order_schema()](Book& self, nb::handle value) {
                         order::RecordMapPtr map = map_from_python(value, *schema, "_ordernoData");
                         std::lock_guard g(order::state_mutex());
                         self.replace_orderno_data(std::move(map));
                     })
        .def_prop_rw("_NetWorkIdTable", view(&Book::networkid_data),
                     [schema = &Records::order_schema()](Book& self, nb::handle value) {
                         order::RecordMapPtr map = map_from_python(value, *schema, "_NetWorkIdTable");
                         std::lock_guard g(order::state_mutex());
                         self.replace_networkid_data(std::move(map));
                     });
}

// What differs between the markets' order-message modules besides the order
// book and its binding.
struct OrderIoModule {
    const char* ticks_module;  // the market's records, re-exported (e.g. "varnex.trade.hometicks")
    const char* class_name;    // the order-message class
    const char* class_doc;
    const RecordSpec* request;  // its request record (nested in the class)
    const char* reply_name;     // its nested reply and fill message types
    const char* fill_name;
};

// Makes a market's order-message class in `m`: the star imports of the
// modules it builds on, the class with its constants (pairs of name and text,
// set first: the request record's defaults read some; `class_slot` is where
// they find the class), its request record, reply and fill messages, and the
// order book's binding over the market's `Records` (core/order/book.h).
template <class Book, class Records, class Constants>
nb::class_<Book> def_order_io(nb::module_& m, const OrderIoModule& t, PyObject*& class_slot,
                              const Constants& constants) {
    reexport(m, "varnex.core.common");
    reexport(m, "varnex.core.wirelink");
    reexport(m, t.ticks_module);
    register_order_error_translator();
    nb::class_<Book> cls(m, t.class_name, t.class_doc);
    class_slot = cls.ptr();
    for (const auto& [name, value] : constants) cls.attr(name) = py_text(std::string(value));
    add_record_type(cls, make_record_type(*t.request));
    bind_order_message<typename Records::ReplyMessage>(cls, t.reply_name);
    bind_order_message<typename Records::FillMessage>(cls, t.fill_name);
    bind_order_book<Book, Records>(cls);
    return cls;
}

}  // namespace varnex::bind
