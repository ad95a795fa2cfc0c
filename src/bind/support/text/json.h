// JSON values kept as the interpreter's own objects, read and written with the
// host's json module so values, key order and escapes are exactly its own.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace varnex::bind {

namespace nb = nanobind;

nb::object json_loads(std::string_view text);  // raises the json module's error
std::string json_dumps(nb::handle value);       // json.dumps(value) with its defaults

}  // namespace varnex::bind
