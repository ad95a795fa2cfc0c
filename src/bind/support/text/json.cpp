#include "bind/support/text/json.h"

// (every unit that casts to std::string sees the caster that reads a str)
#include <nanobind/stl/string.h>

namespace varnex::bind {

namespace {
nb::handle json_module() {
    // Kept for the process's life: never released at exit, after finalization.
    static nb::object* mod = new nb::object(nb::module_::import_("json"));
    return *mod;
}
}  // namespace

nb::object json_loads(std::string_view text) {
    return json_module().attr("loads")(nb::str(text.data(), text.size()));
}

std::string json_dumps(nb::handle value) {
    return nb::cast<std::string>(json_module().attr("dumps")(value));
}

}  // namespace varnex::bind
