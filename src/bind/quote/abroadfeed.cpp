// varnex.quote.abroadfeed: the foreign quote client Abroadfeed.
#include <nanobind/nanobind.h>

#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "core/quote/abroadfeed.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::quote::Abroadfeed;

namespace {

struct Abroadfeed {
    Core core;
};

const char* kCallbacks[] = {"on_error",
                            "on_connected",
                            "on_disonnected",
                            "on_tick_data_trade",
                            "on_tick_data_bid",
                            "on_tick_data_offer",
                            "on_tick_data_implied",
                            "on_tick_data_high_low",
                            "on_tick_data_open_close",
                            "on_tick_data_settle"};

}  // namespace

NB_MODULE(abroadfeed, m) {
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});

    auto cls = nb::class_<Abroadfeed>(m, "Abroadfeed", nb::dynamic_attr(), "外期行情")
        .def("__init__",
             [](nb::pointer_and_handle<Abroadfeed> ph) {
                 new (ph.p) Abroadfeed();
                 set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                 for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                 nb::setattr(ph.h, "timeoutinterval", nb::int_(30));
                 nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                 nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
                 nb::setattr(ph.h, "technicalanalysisclient", nb::none());
             });
    def_link_client(cls);
}
