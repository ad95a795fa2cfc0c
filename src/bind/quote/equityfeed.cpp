// varnex.quote.equityfeed: the stock, OTC and index quote client Equityfeed.
#include <nanobind/nanobind.h>

#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "core/quote/equityfeed.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::quote::Equityfeed;

namespace {

struct Equityfeed {
    Core core;
};

const char* kCallbacks[] = {"on_error",
                            "on_connected",
                            "on_disonnected",
                            "on_base_data",
                            "on_tick_data",
                            "on_tick_data_open_close",
                            "on_index_data",
                            "on_otc_base_data",
                            "on_otc_tick_data",
                            "on_otc_tick_data_open_close",
                            "on_otc_index_data"};

}  // namespace

NB_MODULE(equityfeed, m) {
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "EquityfeedSpec"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});

    auto cls = nb::class_<Equityfeed>(m, "Equityfeed", nb::dynamic_attr(), "現貨行情\n註冊接收即時和查詢")
        .def("__init__",
             [](nb::pointer_and_handle<Equityfeed> ph) {
                 new (ph.p) Equityfeed();
                 set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                 for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                 nb::setattr(ph.h, "timeoutinterval", nb::int_(30));
                 nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                 nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
             });
    def_link_client(cls);
}
