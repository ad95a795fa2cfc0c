// The Python face of the account-query clients (varnex.account.homeledger,
// varnex.account.abroadledger): one binding for both, over the core's
// account::Ledger and its table of operations. The client's attributes
// (log, HTTP client, limiter, settings, callbacks) stay plain Python
// attributes; every query method is made from its row of the table.
#pragma once

#include <nanobind/nanobind.h>

#include <algorithm>

#include "bind/support/calls/callback.h"
#include "core/account/ledger.h"

namespace varnex::bind {

namespace nb = nanobind;

namespace ledger {
void init(nb::handle self);
void start(nb::handle self, account::Ledger& core);
void close(nb::handle self, account::Ledger& core);
nb::object current_server(nb::handle self, account::Ledger& core);
nb::object server_list(nb::handle self, account::Ledger& core);
nb::object choose_server(nb::handle self, account::Ledger& core, nb::handle servername);
nb::object query(nb::handle self, account::Ledger& core, const account::Operation& op, const nb::args& args,
                 const nb::kwargs& kwargs, nb::handle records);
// The module `records` (imported once; kept for the process's life).
nb::handle records_module(const char* records);
// The typed signature and the documentation of the query `op`, whose
// records live in the module `records` (made once; kept for the process's life).
const char* query_signature(const account::Operation& op, const char* records);
const char* query_doc(const account::Operation& op);
}  // namespace ledger

// The client object: the core and nothing else; its attributes are dynamic.
// One C++ type per market (Tag), as each Python type needs its own.
template <int Tag>
struct LedgerObject {
    account::Ledger core;
};

// Binds the account client class `name` into `m`: its constructor, `_enabled`,
// start(), get_current_server(), get_server_list(), set_sever_by_name(),
// one method per operation of `market` (result and data records from the
// module `records`) and close().
template <int Tag>
void bind_ledger(nb::module_& m, const char* name, const char* doc, const account::Market& market,
                 const char* records) {
    using W = LedgerObject<Tag>;
    using Self = nb::pointer_and_handle<W>;
    nb::class_<W> cls(m, name, nb::dynamic_attr(), doc);
    cls.def("__init__",
            [&market](Self ph) {
                new (ph.p) W{account::Ledger(market)};
                ledger::init(ph.h);
            })
        .def_prop_rw(
            "_enabled", [](W& c) { return c.core.enabled(); }, [](W& c, bool v) { c.core.set_enabled(v); })
        .def_prop_ro(
            "_direct_answers", [](W& c) { return c.core.direct_answers(); },
            "How many answers were read straight from their JSON text into records")
        .def("start", [](Self ph) { ledger::start(ph.h, ph.p->core); }, nb::sig("def start(self) -> None"),
             "登入後啟動: 建立 HTTP 用戶端、記錄檔及每分鐘流量限制, 並測試帳務主機連線\n\n"
             "連線測試成功呼叫 on_connected; 失敗通知 on_error \"連線失敗\" 並呼叫 on_disconnected")
        .def("get_current_server", [](Self ph) { return ledger::current_server(ph.h, ph.p->core); },
             nb::sig("def get_current_server(self) -> str | tuple[bool, str]"),
             "目前的帳務主機位址\n\n"
             "Returns:\n"
             "    str: 主機位址; 無權限時 (False, \"不允許操作!\") 並通知 on_error")
        .def("get_server_list", [](Self ph) { return ledger::server_list(ph.h, ph.p->core); },
             nb::sig("def get_server_list(self) -> dict[str, varnex.core.wireformat.Server] | tuple[bool, str]"),
             "可選的帳務主機\n\n"
             "Returns:\n"
             "    dict: 主機名稱 -> Server; 無權限時 (False, \"不允許操作!\") 並通知 on_error")
        .def(
            "set_sever_by_name",
            [](Self ph, nb::handle servername) { return ledger::choose_server(ph.h, ph.p->core, servername); },
            nb::sig("def set_sever_by_name(self, servername: str) -> varnex.core.webcaller.HttpResponse | bool | None"),
            nb::arg("servername").none(),
            "切換帳務主機並測試連線\n\n"
            "Args:\n"
            "    servername: 主機名稱 (get_server_list 的 key)\n\n"
            "Returns:\n"
            "    該次測試的 HttpResponse; 停用時 None, 查無主機時 False (皆通知 on_error)");
    ledger::records_module(records);
    for (const account::Operation& op : market.operations) {
        cls.def(
            op.name,
            [&op, records](Self ph, nb::args args, nb::kwargs kwargs) {
                return ledger::query(ph.h, ph.p->core, op, args, kwargs, ledger::records_module(records));
            },
            nb::sig(ledger::query_signature(op, records)), ledger::query_doc(op));
    }
    cls.def("close", [](Self ph) { ledger::close(ph.h, ph.p->core); }, nb::sig("def close(self) -> None"),
            "關閉: 停用並關閉記錄檔");
    // A query that passes the text to on_error by keyword needs a callback
    // whose parameter is named `error`.
    const bool by_keyword = std::any_of(market.operations.begin(), market.operations.end(),
                                        [](const account::Operation& op) { return op.keyword_error; });
    declare_attributes(cls, {{"on_error", by_keyword ? "varnex.callbacks.ErrorCallback | None" : slot_type("str")},
                             {"on_connected", slot_type("")},
                             {"on_disconnected", slot_type("")}});
}

}  // namespace varnex::bind
