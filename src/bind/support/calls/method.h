// Methods that bind the way the interpreter's own functions do.
//
// nanobind's bound methods do not compare equal to each other, so
// `client.on_error == entry.homedeal_on_error` would be false even for the
// very same relay. A method made here is looked up as the interpreter's own
// bound method (types.MethodType): two look-ups on one instance compare equal.
#pragma once

#include <nanobind/nanobind.h>

namespace varnex::bind {

namespace nb = nanobind;

// A descriptor around `func` (a callable taking the instance first): read
// through an instance it gives types.MethodType(func, instance), read through
// the class it gives `func` itself.
nb::object python_method(nb::object func);

}  // namespace varnex::bind
