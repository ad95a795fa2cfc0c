// varnex.core.limiter: the fixed-window call counter of the order and account
// clients. The counting is the core's; this layer only prints its trace lines.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

#include "core/util/limiter.h"

namespace nb = nanobind;
using varnex::Limiter;

NB_MODULE(limiter, m) {
    nb::class_<Limiter>(m, "Limiter",
                        "Fixed-window call counter: at most countm_max calls per window of minute_MAX ms.")
        .def(nb::init<std::int64_t, std::int64_t>(), nb::arg("countm_max"), nb::arg("minute_MAX"))
        .def(
            "check_count_by_minute",
            [](nb::pointer_and_handle<Limiter> self) {
                const Limiter::Check c = self.p->check();
                // Through the instance, so a derived limiter's onTracem receives the line.
                if (c.traced) self.h.attr("onTracem")(nb::str(Limiter::trace_text(c).c_str()));
                return c.allowed;
            },
            "True when one more call fits into the current window (and counts it).")
        .def(
            "_check_at",
            [](nb::pointer_and_handle<Limiter> self, double now_ms) {
                const Limiter::Check c = self.p->check_at(now_ms);
                if (c.traced) self.h.attr("onTracem")(nb::str(Limiter::trace_text(c).c_str()));
                return c.allowed;
            },
            nb::arg("now_ms"), "check_count_by_minute at a given monotonic clock reading (milliseconds).")
        .def(
            "onTracem",
            [](Limiter&, nb::handle message) {
                // print() writes to the interpreter's current sys.stdout (and
                // does nothing when there is none).
                nb::module_::import_("builtins").attr("print")(message);
            },
            nb::arg("message").none(), "Writes one trace line to standard output.")
        .def_prop_ro("_Countm_MAX", &Limiter::max_count)
        .def_prop_ro("_minute_MAX", &Limiter::window_ms)
        .def_prop_ro("_Countm", &Limiter::count)
        .def_prop_ro("_start_time", &Limiter::start_ms);
}
