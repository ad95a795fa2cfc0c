// varnex.trade.abroaddeal: the foreign order client Abroaddeal.
#include <nanobind/nanobind.h>

#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "core/trade/abroaddeal.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::trade::Abroaddeal;

namespace {

struct Abroaddeal {
    Core core;
};

const char* kCallbacks[] = {"on_error",
                            "on_connected",
                            "on_disonnected",
                            "on_reply",
                            "on_match"};

}  // namespace

NB_MODULE(abroaddeal, m) {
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

    auto cls = nb::class_<Abroaddeal>(m, "Abroaddeal", nb::dynamic_attr(), "外期下單")
        .def("__init__",
             [](nb::pointer_and_handle<Abroaddeal> ph) {
                 new (ph.p) Abroaddeal();
                 set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                 for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                 nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                 nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
             });
    def_link_client(cls);
}
