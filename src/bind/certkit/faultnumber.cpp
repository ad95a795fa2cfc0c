// varnex.certkit.faultnumber: the toolkit's return codes (ErrCode).
#include <nanobind/nanobind.h>

#include "core/crypto/codes.h"

namespace nb = nanobind;

// Creates the class ErrCode at import by calling Python's type() on a namespace filled from
// kErrCodes, so that codes are read as class attributes.
NB_MODULE(faultnumber, m) {
    nb::dict ns;
    ns["__module__"] = "varnex.certkit.faultnumber";
    ns["__doc__"] = "The certificate toolkit's return codes: 0 for success, 5001 to 5909 for failures.";
    for (const auto& e : varnex::crypto::kErrCodes) ns[e.name] = e.value;
    m.attr("ErrCode") = nb::module_::import_("builtins").attr("type")("ErrCode", nb::make_tuple(), ns);
}
