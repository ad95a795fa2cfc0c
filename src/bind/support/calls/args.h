// Argument checks with the interpreter's own messages.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace varnex::bind {

namespace nb = nanobind;

// Sets TypeError "Argument 'name' has incorrect type (expected E, got G)",
// G being the type name of `got`. For C-level callers that return -1/NULL.
void set_arg_type_error(const char* name, const char* expected, PyObject* got);

// Raises the same TypeError as a C++ exception (for nanobind functions).
[[noreturn]] void raise_arg_type_error(const char* name, const char* expected, nb::handle got);

// Exact type checks: derived types are refused, none passes only when allowed.
void require_str(nb::handle value, const char* name, bool none_ok = false);
void require_dict(nb::handle value, const char* name, bool none_ok = false);
void require_bytes(nb::handle value, const char* name, bool none_ok = false);

// Converts any number to a C long the way an `int` parameter does
// (TypeError with the message above for anything else).
long to_long(nb::handle value, const char* name);

// The text form of any object (str(obj)); never raises, "<unprintable>" on failure.
std::string text_of(nb::handle value);

// The pending Python exception as "Type: message" text, clearing it.
std::string fetch_error_text();

}  // namespace varnex::bind
