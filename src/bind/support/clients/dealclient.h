// The order clients' binding, shared by every market (varnex.trade.homedeal,
// varnex.trade.abroaddeal): the host of the core's order client
// (core/trade/orderclient.h) over the client's Python attributes, the
// caller's order and change objects, history queries, the working-order
// reload and the order link's frames. A market's module makes its DealMarket
// with deal_market (its record types, records, log form and table), names its
// class in a DealClass and calls def_deal_class.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bind/support/calls/callback.h"
#include "bind/support/calls/imported.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/text/kept.h"
#include "core/order/record.h"
#include "core/trade/orderclient.h"
#include "core/util/logger.h"

namespace varnex::bind {

namespace nb = nanobind;

class FieldReader;

// What differs between markets on the Python side.
struct DealMarket {
    // The market's record types (each looked up once by its module).
    nb::handle (*order_response)();
    nb::handle (*reply_response)();
    nb::handle (*match_response)();
    nb::handle (*order_object)();
    nb::handle (*replace_object)();
    // The order-state and fill records of the histories.
    const order::Schema& (*order_schema)();
    const order::Schema& (*fill_schema)();
    order::RecordPtr (*new_order)();
    order::RecordPtr (*new_fill)();
    // The request line's formatter (numbered_frame_line below).
    util::Logger::Formatter request_format;
    const trade::OrderTable& (*table)();
    // The readers of the caller's objects, made at first use.
    mutable const FieldReader* order_reader = nullptr;
    mutable const FieldReader* change_reader = nullptr;
};

// The request line " -seq <number> data <the plain frame, masked by `mask`,
// as the interpreter prints bytes>" from [length of the number][number][rotated frame].
void append_numbered_frame(std::string& out, std::string_view data, std::string (*mask)(std::string_view));
template <std::string (*Mask)(std::string_view)>
void numbered_frame_line(std::string& out, std::string_view data) {
    append_numbered_frame(out, data, Mask);
}

// The names of a market's record types in its records module.
struct DealTypes {
    const char* module;
    const char* order_response, *reply_response, *match_response;
    const char* order_object, *replace_object;
};

// The record type `Name` of T, looked up on the first call.
template <const DealTypes& T, const char* const DealTypes::*Name>
nb::handle deal_type() {
    static nb::handle t = imported(T.module, T.*Name);
    return t;
}

// The DealMarket of a market: its record types (named in T), its records
// (`Records`, core/order/book.h), the mask of its request lines and its table.
template <const DealTypes& T, class Records, std::string (*Mask)(std::string_view)>
constexpr DealMarket deal_market(const trade::OrderTable& (*table)()) {
    return {
        .order_response = deal_type<T, &DealTypes::order_response>,
        .reply_response = deal_type<T, &DealTypes::reply_response>,
        .match_response = deal_type<T, &DealTypes::match_response>,
        .order_object = deal_type<T, &DealTypes::order_object>,
        .replace_object = deal_type<T, &DealTypes::replace_object>,
        .order_schema = Records::order_schema,
        .fill_schema = Records::fill_schema,
        .new_order = [] { return order::RecordPtr(std::make_shared<typename Records::OrderRecord>()); },
        .new_fill = [] { return order::RecordPtr(std::make_shared<typename Records::FillRecord>()); },
        .request_format = &numbered_frame_line<Mask>,
        .table = table,
    };
}

nb::object deal_order(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle obj);
nb::object deal_replace_order(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle obj);
nb::object deal_history(nb::handle self, trade::OrderClient& core, const DealMarket& m, trade::History which,
                        std::vector<nb::object> args);
std::size_t deal_reload(nb::handle self, trade::OrderClient& core, const DealMarket& m);
void deal_normalize(const DealMarket& m, nb::handle orderreply);
void deal_start(nb::handle self, trade::OrderClient& core, const DealMarket& m);
void deal_attach_sink(nb::handle self, trade::OrderClient& core, const DealMarket& m);
nb::object deal_current_server(nb::handle self, trade::OrderClient& core);
nb::object deal_server_list(nb::handle self, trade::OrderClient& core);
nb::object deal_set_server(nb::handle self, trade::OrderClient& core, nb::handle servername);
enum class DealEvent { Connected, Disconnected, Error };
void deal_link_event(nb::handle self, trade::OrderClient& core, const DealMarket& m, DealEvent event,
                     nb::handle error);
void deal_frame(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle message);
void deal_callback(nb::handle self, const DealMarket& m, nb::handle callback, nb::handle args);
void deal_log(nb::handle self, nb::handle text);
// A new client's attributes: settings, link and log none, the caller's
// callbacks unset, `_replylogic` its order-message object.
void deal_init(nb::handle self, nb::handle orderio);

// An order client object: its order-message object (a Book, for the
// client's whole life) and its core over that book.
template <class Core, class Book>
struct DealObject {
    nb::object orderio;
    Core core;
};

// What a market's module names of its client class.
struct DealClass {
    const char* name, *doc;
    const char* orderio_module, *orderio_class;  // its order-message type
    const char* order_doc, *replace_doc;
    // The module of its records and their market letter ("D" for DOrderObject,
    // DOrderResponse, ...), for the typed signatures.
    const char* records, *letter;
};

// "<module>.<letter><name>": a market's record type as the typed stubs name it.
std::string deal_record(const DealClass& c, const char* name);

// The documentation texts of the methods every order client shares.
extern const char* const kQueryReplyDoc;
extern const char* const kQueryMatchDoc;
extern const char* const kReloadDoc;

// The methods of an order client W (holding its core, an OrderClient, as
// `core`) on `cls`, for `market` (which lives as long as the module).
template <class W>
void def_deal_client(nb::class_<W>& cls, const DealMarket& market, const DealClass& c) {
    using Self = nb::pointer_and_handle<W>;
    const DealMarket* m = &market;
    def_disconnect_throttle(cls);
    cls.def_prop_rw(
           "_enabled", [](W& c) { return c.core.enabled(); }, [](W& c, bool v) { c.core.set_enabled(v); })
        .def_prop_ro(
            "_session_open", [](W& c) { return c.core.session_ready(); },
            "True once the order server answered the session-opening frame and every account's subscription "
            "went out on the current connection (orders are refused until then)")
        .def_prop_ro(
            "_last_write_ns",
            [](W& c) -> std::int64_t {
                auto s = c.core.session();
                return s ? s->last_write_ns() : 0;
            },
            "Monotonic time (ns, the clock of time.perf_counter_ns) at which the last request's last byte was "
            "written")
        .def(
            "start", [m](Self ph) { deal_start(ph.h, ph.p->core, *m); }, nb::sig("def start(self) -> None"),
            "登入後啟動: 建立記錄檔、連線、流量限制與 HTTP 用戶端, 連線並載入未完成委託")
        .def("_connect",
             [](Self ph) {
                 ClientHost host(ph.h);
                 ph.p->core.connect(host);
             })
        .def(
            "close",
            [](Self ph) {
                ClientHost host(ph.h);
                ph.p->core.close(host);
            },
            nb::sig("def close(self) -> None"), "關閉物件: 停用, 關閉連線與記錄檔")
        .def(
            "get_current_server", [](Self ph) { return deal_current_server(ph.h, ph.p->core); },
            nb::sig("def get_current_server(self) -> tuple[str | None, int | None] | tuple[bool, str]"),
            "目前連線的主機\n\n"
            "Returns:\n"
            "    (host, port); 無權限時 (False, \"不允許操作!\") 並通知 on_error")
        .def(
            "get_server_list", [](Self ph) { return deal_server_list(ph.h, ph.p->core); },
            nb::sig("def get_server_list(self) -> dict[str, varnex.core.wireformat.Server] | tuple[bool, str]"),
            "可連線的主機清單\n\n"
            "Returns:\n"
            "    dict: 主機名稱 -> Server; 無權限時 (False, \"不允許操作!\") 並通知 on_error")
        .def(
            "set_sever_by_name", [](Self ph, nb::handle name) { return deal_set_server(ph.h, ph.p->core, name); },
            nb::sig("def set_sever_by_name(self, servername: str) -> bool | None"), nb::arg("servername").none(),
            "切換主機並重新連線\n\n"
            "Args:\n"
            "    servername: 主機名稱 (get_server_list 的 key)\n\n"
            "Returns:\n"
            "    True 切換成功; False 查無主機; None 無權限 (失敗皆通知 on_error)")
        .def(
            "_wirelink_on_connected",
            [m](Self ph, nb::handle e) { deal_link_event(ph.h, ph.p->core, *m, DealEvent::Connected, e); },
            nb::arg("error").none())
        .def(
            "_wirelink_on_disconnected",
            [m](Self ph, nb::handle e) { deal_link_event(ph.h, ph.p->core, *m, DealEvent::Disconnected, e); },
            nb::arg("error").none())
        .def(
            "_wirelink_on_alive", [](Self ph, nb::handle e) { deal_log(ph.h, e); }, nb::arg("error").none())
        .def(
            "_wirelink_on_error",
            [m](Self ph, nb::handle e) { deal_link_event(ph.h, ph.p->core, *m, DealEvent::Error, e); },
            nb::arg("error").none())
        .def(
            "_wirelink_on_message", [m](Self ph, nb::handle message) { deal_frame(ph.h, ph.p->core, *m, message); },
            nb::arg("message").none())
        .def(
            "_callback", [m](Self ph, nb::handle callback, nb::args args) { deal_callback(ph.h, *m, callback, args); },
            nb::arg("callback").none(), nb::arg("args"))
        .def(
            "query_reply",
            [m](Self ph, nb::handle actno, nb::handle num_of_query, nb::handle network_id_start,
                nb::handle network_id_end, nb::handle begin_order_time, nb::handle end_order_time,
                nb::handle workingorder) {
                return deal_history(ph.h, ph.p->core, *m, trade::History::Replies,
                                    {nb::borrow(actno), nb::borrow(num_of_query), nb::borrow(network_id_start),
                                     nb::borrow(network_id_end), nb::borrow(begin_order_time),
                                     nb::borrow(end_order_time), nb::borrow(workingorder)});
            },
            nb::sig(keep_name("def query_reply(self, actno: str, num_of_query: int | str, network_id_start: str, "
                              "network_id_end: str, begin_order_time: str, end_order_time: str, "
                              "workingorder: str = '') -> " + deal_record(c, "QueryReplyResponse"))),
            nb::arg("actno").none(), nb::arg("num_of_query").none(), nb::arg("network_id_start").none(),
            nb::arg("network_id_end").none(), nb::arg("begin_order_time").none(), nb::arg("end_order_time").none(),
            nb::arg("workingorder").none() = "", kQueryReplyDoc)
        .def(
            "query_match",
            [m](Self ph, nb::handle actno, nb::handle num_of_query, nb::handle network_id_start,
                nb::handle network_id_end, nb::handle begin_match_time, nb::handle end_match_time) {
                return deal_history(ph.h, ph.p->core, *m, trade::History::Fills,
                                    {nb::borrow(actno), nb::borrow(num_of_query), nb::borrow(network_id_start),
                                     nb::borrow(network_id_end), nb::borrow(begin_match_time),
                                     nb::borrow(end_match_time)});
            },
            nb::sig(keep_name("def query_match(self, actno: str, num_of_query: int | str, network_id_start: str, "
                              "network_id_end: str, begin_match_time: str, end_match_time: str) -> " +
                              deal_record(c, "QueryMatchResponse"))),
            nb::arg("actno").none(), nb::arg("num_of_query").none(), nb::arg("network_id_start").none(),
            nb::arg("network_id_end").none(), nb::arg("begin_match_time").none(), nb::arg("end_match_time").none(),
            kQueryMatchDoc)
        .def(
            "reload_working_orders", [m](Self ph) { return deal_reload(ph.h, ph.p->core, *m); },
            nb::sig("def reload_working_orders(self) -> int"), kReloadDoc)
        .def(
            "_normalize_orderreply", [m](W&, nb::handle orderreply) { deal_normalize(*m, orderreply); },
            nb::arg("orderreply").none());
}

// Defines the client class of a market (Core over Book) in `m`, with every
// method of an order client, and puts the names every order-client module
// takes from the library's other modules into `m`.
template <class Core, class Book>
nb::class_<DealObject<Core, Book>> def_deal_class(nb::module_& m, const DealClass& c, const DealMarket& market) {
    using W = DealObject<Core, Book>;
    using Self = nb::pointer_and_handle<W>;
    const DealMarket* mk = &market;
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "ServiceSpec"},
                   {"varnex.core.wirelink", "Raw"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.common", "Common"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"},
                   {"varnex.core.sign", "Sign"}});
    nb::class_<W> cls(m, c.name, nb::dynamic_attr(), nb::is_weak_referenceable(), c.doc);
    cls.def("__init__", [module = c.orderio_module, type = c.orderio_class](Self ph) {
        nb::object orderio = nb::module_::import_(module).attr(type)();
        Book& book = nb::cast<Book&>(orderio);
        new (ph.p) W{orderio, Core(book)};
        deal_init(ph.h, orderio);
    });
    def_deal_client(cls, market, c);
    const std::string response = deal_record(c, "OrderResponse");
    cls.def(
           "order", [mk](Self ph, nb::handle obj) { return deal_order(ph.h, ph.p->core, *mk, obj); },
           nb::sig(keep_name("def order(self, obj: " + deal_record(c, "OrderObject") + ") -> " + response)),
           nb::arg("obj").none(), c.order_doc)
        .def(
            "replace_order", [mk](Self ph, nb::handle obj) { return deal_replace_order(ph.h, ph.p->core, *mk, obj); },
            nb::sig(keep_name("def replace_order(self, obj: " + deal_record(c, "ReplaceObject") + ") -> " + response)),
            nb::arg("obj").none(), c.replace_doc);
    // The attributes each client keeps in its own dictionary (deal_init).
    declare_attributes(cls, {{"on_error", error_slot_type(market.table().callback_failure)},
                             {"on_connected", slot_type("")},
                             {"on_disonnected", slot_type("")},
                             {"on_reply", slot_type(deal_record(c, "OrderReply") + " | None")},
                             {"on_match", slot_type(deal_record(c, "MatchReply"))}});
    return cls;
}

}  // namespace varnex::bind
