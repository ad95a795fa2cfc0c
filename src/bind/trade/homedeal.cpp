// varnex.trade.homedeal: the domestic order client Homedeal.
#include <nanobind/nanobind.h>

#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "core/trade/homedeal.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::trade::Homedeal;

namespace {

struct Homedeal {
    Core core;
};

const char* kCallbacks[] = {"on_error",
                            "on_connected",
                            "on_disonnected",
                            "on_reply",
                            "on_match"};

}  // namespace

NB_MODULE(homedeal, m) {
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "ServiceSpec"},
                   {"varnex.core.wirelink", "Raw"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.common", "Common"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"},
                   {"varnex.core.sign", "Sign"},
                   {"varnex.trade.homeorderio", "Homeorderio"}});

    nb::class_<Homedeal>(m, "Homedeal", nb::dynamic_attr(), "內期下單")
        .def("__init__",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 new (ph.p) Homedeal();
                 set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                 for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                 // The order-message object of this client, for its whole life.
                 nb::object orderio = nb::module_::import_("varnex.trade.homeorderio").attr("Homeorderio");
                 nb::setattr(ph.h, "_replylogic", orderio());
                 nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                 nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
             })
        .def_prop_rw(
            "_enabled", [](Homedeal& c) { return c.core.enabled(); },
            [](Homedeal& c, bool v) { c.core.set_enabled(v); })
        .def("start",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.start(host);
             })
        .def("_connect",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.connect(host);
             })
        .def("close",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.close(host);
             })
        .def("_wirelink_on_connected",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) {
                 ClientHost host(ph.h);
                 ph.p->core.link_event(host, text_of(error));
             },
             nb::arg("error").none())
        .def("_wirelink_on_disconnected",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) {
                 ClientHost host(ph.h);
                 ph.p->core.link_event(host, text_of(error));
             },
             nb::arg("error").none())
        .def("_wirelink_on_alive",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) {
                 ClientHost host(ph.h);
                 ph.p->core.link_event(host, text_of(error));
             },
             nb::arg("error").none())
        .def("_wirelink_on_error",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) {
                 ClientHost host(ph.h);
                 ph.p->core.link_event(host, text_of(error));
             },
             nb::arg("error").none())
        .def("_wirelink_on_message", [](Homedeal&, nb::handle) {}, nb::arg("data").none());
}
