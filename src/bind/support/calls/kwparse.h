// Argument binding for functions that take their arguments as *args and
// **kwargs and must answer a bad call with the messages of compiled extension
// functions ("f() takes exactly 4 positional arguments (3 given)", ...).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>
#include <span>

namespace varnex::bind {

namespace nb = nanobind;

// Binds the call to the parameters `names`, the first `required` of them
// required. `out` (one slot per name) receives borrowed handles; an omitted
// optional parameter is left as a null handle. Raises TypeError with
//   "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"
//   "%s() got an unexpected keyword argument '%U'"
//   "%s() got multiple values for keyword argument '%U'"
//   "%.200s() keywords must be strings"
void bind_params(const char* func, const nb::args& args, const nb::kwargs& kwargs,
                 std::initializer_list<const char*> names, std::size_t required, nb::handle* out);
// The same with the names of a table.
void bind_params(const char* func, const nb::args& args, const nb::kwargs& kwargs,
                 std::span<const char* const> names, std::size_t required, nb::handle* out);

// A function without parameters: "%.200s() takes no keyword arguments",
// "%.200s() takes no arguments (%zd given)".
void bind_no_params(const char* func, const nb::args& args, const nb::kwargs& kwargs);

// An integer parameter: none (when allowed) and exact ints stay, any other
// number goes through int() (2048.9 gives 2048, True gives 1; int()'s own
// errors pass), anything else raises
// "Argument 'name' has incorrect type (expected int, got T)".
nb::object int_param(nb::handle value, const char* name, bool none_ok);

}  // namespace varnex::bind
