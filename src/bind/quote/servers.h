// The server choice of the quote clients (`get_current_server`,
// `get_server_list`, `set_sever_by_name`), for every quote client: the
// settings key of its server list is a parameter, and the Client gives
//
//   bool enabled()                   the client may use the servers
//   void log(std::string_view)       a line of its log
//   void report(std::string_view)    a text for its on_error
//   nb::handle link()                its Wirelink
//   nb::handle settings()            the session settings
//   void reconnect()                 connects its link anew
//
// A client that may not use the servers reports "不允許操作!" and answers
// (False, that text). GIL held. `def_server_choice` binds the three methods
// on a client's class.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "bind/support/args.h"
#include "bind/support/callback.h"
#include "core/util/messages.h"

namespace varnex::bind::quote {

namespace nb = nanobind;

namespace detail {

// The permission check of the server operations: the refusal's pair, or none.
template <class Client>
nb::object refusal(Client& c) {
    if (c.enabled()) return nb::object();
    c.report(varnex::messages::kNotAllowed);
    return nb::make_tuple(false, py_str(varnex::messages::kNotAllowed));
}

}  // namespace detail

template <class Client>
nb::object current_server(Client c) {
    if (nb::object r = detail::refusal(c); r.is_valid()) return r;
    return nb::make_tuple(c.link().attr("host"), c.link().attr("port"));
}

template <class Client>
nb::object server_list(Client c, const char* list_key) {
    if (nb::object r = detail::refusal(c); r.is_valid()) return r;
    return c.settings().attr(list_key);
}

// How a client's set_sever_by_name answers: pairs (the domestic client:
// (True, ""), (False, "查無主機"), the refusal's pair) or plain values (the
// foreign client: True, False, None when refused, its begin line written
// before the permission check).
enum class ServerAnswers { pairs, plain };

template <class Client>
nb::object set_server_by_name(Client& c, const char* list_key, nb::handle servername,
                              ServerAnswers answers = ServerAnswers::pairs) {
    const bool plain = answers == ServerAnswers::plain;
    if (plain) c.log("set_severbyname " + text_of(servername) + " begin");
    if (nb::object r = detail::refusal(c); r.is_valid()) return plain ? nb::none() : r;
    if (!plain) c.log("set_severbyname " + text_of(servername) + " begin");
    nb::object server = c.settings().attr(list_key).attr("get")(servername);
    if (server.is_none()) {
        c.report(varnex::messages::kUnknownServer);
        if (plain) return nb::bool_(false);
        return nb::make_tuple(false, py_str(varnex::messages::kUnknownServer));
    }
    c.link().attr("host") = server.attr("ip");
    c.link().attr("port") = server.attr("port");
    c.reconnect();
    c.log("set_severbyname OK");
    if (plain) return nb::bool_(true);
    return nb::make_tuple(true, "");
}

// The method texts of the server choice.
struct ServerChoiceDocs {
    const char* current;
    const char* list;
    const char* set;
};
inline constexpr ServerChoiceDocs kServerChoiceDocs{
    "目前主機\n\n"
    "Returns:\n"
    "    (host, port): 連線中的主機; 無權限時 (False, \"不允許操作!\") 並通知 on_error",
    "主機清單\n\n"
    "Returns:\n"
    "    dict: 主機名稱 -> Server; 無權限時 (False, \"不允許操作!\") 並通知 on_error",
    "依名稱切換主機並重新連線\n\n"
    "Args:\n"
    "    servername: 主機名稱 (get_server_list 的 key)\n\n"
    "Returns:\n"
    "    (True, \"\") 切換成功; (False, \"查無主機\") 名稱不在清單; 無權限時 (False, \"不允許操作!\");\n"
    "    失敗皆通知 on_error"};
// The same for a client whose set_sever_by_name answers plain values.
inline constexpr ServerChoiceDocs kPlainServerChoiceDocs{
    kServerChoiceDocs.current, kServerChoiceDocs.list,
    "依名稱切換主機並重新連線\n\n"
    "Args:\n"
    "    servername: 主機名稱 (get_server_list 的 key)\n\n"
    "Returns:\n"
    "    True 切換成功; False 名稱不在清單 (通知 on_error \"查無主機\"); None 無權限 (通知 on_error)"};

// Binds `get_current_server`, `get_server_list` and `set_sever_by_name` on a
// client's class; `side_of(self)` makes the Client above from the bound
// object (a nb::pointer_and_handle<C>), `list_key` names its server list in
// the settings.
template <class C, class SideOf>
void def_server_choice(nb::class_<C>& cls, SideOf side_of, const char* list_key, ServerAnswers answers,
                       const ServerChoiceDocs& docs = kServerChoiceDocs) {
    using Self = nb::pointer_and_handle<C>;
    cls.def("get_current_server", [side_of](Self s) { return current_server(side_of(s)); },
            nb::sig("def get_current_server(self) -> tuple[str | None, int | None] | tuple[bool, str]"),
            docs.current);
    cls.def("get_server_list", [side_of, list_key](Self s) { return server_list(side_of(s), list_key); },
            nb::sig("def get_server_list(self) -> dict[str, varnex.core.wireformat.Server] | tuple[bool, str]"),
            docs.list);
    cls.def(
        "set_sever_by_name",
        [side_of, list_key, answers](Self s, nb::handle name) {
            auto side = side_of(s);
            return set_server_by_name(side, list_key, name, answers);
        },
        nb::sig(answers == ServerAnswers::pairs ? "def set_sever_by_name(self, servername: str) -> tuple[bool, str]"
                                                : "def set_sever_by_name(self, servername: str) -> bool | None"),
        nb::arg("servername").none(), docs.set);
}

}  // namespace varnex::bind::quote
