// Attributes of other modules (the library's own types, a few standard
// functions) looked up once and kept for the process's life.
#pragma once

#include <nanobind/nanobind.h>

namespace varnex::bind {

namespace nb = nanobind;

// module.name, imported on first use; never released (it must outlive the
// interpreter's finalization of this module's statics).
nb::handle imported(const char* module, const char* name);

}  // namespace varnex::bind
