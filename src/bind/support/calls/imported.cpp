/*
 * Imports a module and walks a dotted name one attribute at a time, so "Common.check_symbol" reads
 * Common first, then check_symbol on it.
 */
#include "bind/support/calls/imported.h"

#include <string_view>

namespace varnex::bind {

nb::handle imported(const char* module, const char* name) {
    nb::object value = nb::module_::import_(module);
    std::string_view rest(name);
    for (;;) {
        const std::size_t dot = rest.find('.');
        value = value.attr(nb::str(rest.data(), dot == std::string_view::npos ? rest.size() : dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Gives up ownership without dropping the reference, which keeps the returned handle valid.
    return value.release();
}

}  // namespace varnex::bind
