// The catalogue registries that login fills, read from C++ (no Python call).
//
// Every call needs the GIL.
#pragma once

#include <nanobind/nanobind.h>

namespace varnex::bind {

namespace nb = nanobind;

// Whether the foreign product registry Abroadlines.Abroadlines holds the key
// "<exchange>|<symbol>". The registry is read anew at every call (login
// installs a new map each time). Both must be str: the argument type error
// naming "exchage" or "symbol" otherwise.
bool foreign_symbol_listed(nb::handle exchange, nb::handle symbol);

}  // namespace varnex::bind
