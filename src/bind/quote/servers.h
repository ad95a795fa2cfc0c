// The server choice of the quote clients (`get_current_server`,
// `get_server_list`, `set_sever_by_name`): the steps are the core's
// (client::LinkClient::choose_server over the client's ServerChoice,
// `kServers` of its core class); this binds them and turns their outcome into
// the client's answers. GIL held.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <type_traits>
#include <utility>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/clients/clienthost.h"
#include "core/client/servers.h"

namespace varnex::bind::quote {

namespace nb = nanobind;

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
// client's class, over its Host (made from the client's handle and object).
// `quiet_before_start`: lines are skipped while the client has no log.
template <class Host, class C>
void def_server_choice(nb::class_<C>& cls, ServerAnswers answers, bool quiet_before_start = false,
                       const ServerChoiceDocs& docs = kServerChoiceDocs) {
    using Self = nb::pointer_and_handle<C>;
    using Core = std::remove_cvref_t<decltype(std::declval<C&>().core)>;
    static constexpr const varnex::client::ServerChoice& choice = Core::kServers;
    cls.def(
        "get_current_server",
        [](Self s) -> nb::object {
            Host host(s.h, *s.p);
            if (!s.p->core.may_answer_servers(host)) return not_allowed_pair();
            return nb::make_tuple(s.p->wirelink.attr("host"), s.p->wirelink.attr("port"));
        },
        nb::sig("def get_current_server(self) -> tuple[str | None, int | None] | tuple[bool, str]"), docs.current);
    cls.def(
        "get_server_list",
        [](Self s) -> nb::object {
            Host host(s.h, *s.p);
            if (!s.p->core.may_answer_servers(host)) return not_allowed_pair();
            return s.p->usersettings.attr(choice.list_key);
        },
        nb::sig("def get_server_list(self) -> dict[str, varnex.core.wireformat.Server] | tuple[bool, str]"), docs.list);
    cls.def(
        "set_sever_by_name",
        [answers, quiet_before_start](Self s, nb::handle servername) -> nb::object {
            C& f = *s.p;
            Host host(s.h, f);
            host.quiet_before_start = quiet_before_start;
            using varnex::client::Chosen;
            const Chosen r = f.core.choose_server(host, choice, text_of(servername), [&] {
                nb::object server = f.usersettings.attr(choice.list_key).attr("get")(servername);
                if (server.is_none()) return false;
                f.wirelink.attr("host") = server.attr("ip");
                f.wirelink.attr("port") = server.attr("port");
                return true;
            });
            return server_choice_answer(r, answers, choice.unknown);
        },
        nb::sig(answers == ServerAnswers::pairs ? "def set_sever_by_name(self, servername: str) -> tuple[bool, str]"
                                                : "def set_sever_by_name(self, servername: str) -> bool | None"),
        nb::arg("servername").none(), docs.set);
}

}  // namespace varnex::bind::quote
