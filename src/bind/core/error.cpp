// varnex.core.error: the two message tables.
#include <nanobind/nanobind.h>

#include "core/util/messages.h"

namespace nb = nanobind;

// Turns the two message tables into the classes Error and OrderError, with one str attribute per
// entry. __module__ is set explicitly so that both name this module as their home.
NB_MODULE(error, m) {
    auto table = [&](const char* name, const auto& entries) {
        nb::object cls = nb::module_::import_("builtins").attr("type")(
            name, nb::make_tuple(), nb::dict());
        cls.attr("__module__") = "varnex.core.error";
        for (const auto& e : entries) nb::setattr(cls, e.name, nb::str(e.text));
        m.attr(name) = cls;
    };
    table("Error", varnex::messages::error_table);
    table("OrderError", varnex::messages::order_error_table);
}
