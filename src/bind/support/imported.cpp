/*
 * Hands out an owned reference as a bare handle, so nothing decrements it.
 */
#include "bind/support/imported.h"

namespace varnex::bind {

nb::handle imported(const char* module, const char* name) {
    nb::object value = nb::module_::import_(module).attr(name);
    return value.release();
}

}  // namespace varnex::bind
