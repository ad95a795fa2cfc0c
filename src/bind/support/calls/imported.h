// Attributes of other modules (the library's own types, a few standard
// functions) looked up once and kept for the process's life.
#pragma once

#include <nanobind/nanobind.h>

namespace varnex::bind {

namespace nb = nanobind;

// module.name (a dotted name reaches into attributes: "Common.check_symbol"),
// imported on first use; never released (it must outlive the
// interpreter's finalization of this module's statics).
nb::handle imported(const char* module, const char* name);

// Defines `nb::handle fn()`, giving module.name, looked up on the first call.
#define VARNEX_IMPORTED(fn, module, name)                             \
    nb::handle fn() {                                                 \
        static nb::handle t = ::varnex::bind::imported(module, name); \
        return t;                                                     \
    }

}  // namespace varnex::bind
