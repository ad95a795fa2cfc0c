// varnex.certkit.flag: the toolkit's option, kind and algorithm constants (Flag).
#include <nanobind/nanobind.h>

#include "core/crypto/codes.h"

namespace nb = nanobind;

// Collects the rows of kFlags in a namespace and creates the class Flag from it with Python's
// type(). A row with text becomes a str; without text its value is stored.
NB_MODULE(flag, m) {
    nb::dict ns;
    ns["__module__"] = "varnex.certkit.flag";
    ns["__doc__"] = "The certificate toolkit's option bits, object kinds and algorithm identifiers.";
    for (const auto& e : varnex::crypto::kFlags) {
        if (e.text)
            ns[e.name] = nb::str(e.text);
        else
            ns[e.name] = e.value;
    }
    m.attr("Flag") = nb::module_::import_("builtins").attr("type")("Flag", nb::make_tuple(), ns);
}
