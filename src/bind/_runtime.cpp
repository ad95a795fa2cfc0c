// varnex._runtime: process-wide settings of the binding layer, made when the
// package loads (its __init__ imports this module before any other).
//
// At exit the binding layer lists every object of ours still alive. In a
// release build that list is noise to the caller: a script stopped by Ctrl-C
// while logged in leaves its clients to the link threads, and the interpreter
// never frees them. Debug and sanitized builds keep the list: there it finds
// reference faults.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(_runtime, m) {
#if defined(NDEBUG) && !defined(VARNEX_SANITIZED)
    nb::set_leak_warnings(false);
    m.attr("leak_warnings") = false;
#else
    m.attr("leak_warnings") = true;
#endif
}
