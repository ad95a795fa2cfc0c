// varnex.account.abroadledger: the foreign account-query client Abroadledger.
#include <nanobind/nanobind.h>

#include "bind/support/clienthost.h"
#include "core/account/ledger.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::account::Abroadledger;

namespace {

struct Abroadledger {
    Core core;
};

}  // namespace

NB_MODULE(abroadledger, m) {
    m.doc() = "外期帳務: 保證金、未平倉及即時部位查詢";
    take_names(m, {{"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"}});

    nb::class_<Abroadledger>(m, "Abroadledger", nb::dynamic_attr())
        .def("__init__",
             [](nb::pointer_and_handle<Abroadledger> ph) {
                 new (ph.p) Abroadledger();
                 set_none(ph.h, {"on_error", "on_connected", "on_disconnected", "_usersettings", "logger",
                                 "webcaller", "_limmiter"});
             })
        .def_prop_rw(
            "_enabled", [](Abroadledger& c) { return c.core.enabled(); },
            [](Abroadledger& c, bool v) { c.core.set_enabled(v); })
        .def("start",
             [](nb::pointer_and_handle<Abroadledger> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.start(host);
             })
        .def("close", [](nb::pointer_and_handle<Abroadledger> ph) {
            ClientHost host(ph.h);
            ph.p->core.close(host);
        });
}
