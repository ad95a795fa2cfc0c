// varnex.account.homeledger: the domestic account-query client Homeledger.
#include <nanobind/nanobind.h>

#include "bind/support/clienthost.h"
#include "core/account/ledger.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::account::Homeledger;

namespace {

struct Homeledger {
    Core core;
};

}  // namespace

NB_MODULE(homeledger, m) {
    m.doc() = "內期帳務: 保證金、未平倉及即時部位查詢";
    take_names(m, {{"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"}});

    nb::class_<Homeledger>(m, "Homeledger", nb::dynamic_attr())
        .def("__init__",
             [](nb::pointer_and_handle<Homeledger> ph) {
                 new (ph.p) Homeledger();
                 set_none(ph.h, {"on_error", "on_connected", "on_disconnected", "_usersettings", "logger",
                                 "webcaller", "_limmiter"});
             })
        .def_prop_rw(
            "_enabled", [](Homeledger& c) { return c.core.enabled(); },
            [](Homeledger& c, bool v) { c.core.set_enabled(v); })
        .def("start",
             [](nb::pointer_and_handle<Homeledger> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.start(host);
             })
        .def("close", [](nb::pointer_and_handle<Homeledger> ph) {
            ClientHost host(ph.h);
            ph.p->core.close(host);
        });
}
