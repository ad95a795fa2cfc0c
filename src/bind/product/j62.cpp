// varnex.product.j62: the domestic product record as a plain type, with its
// holder J62S (whose map nothing fills).
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kJ62{
    "varnex.product.j62", "J62", "內期商品",
    {{.name = "kind_id", .type = "str"}, {.name = "name", .type = "str"}, {.name = "stock_id", .type = "str"},
     {.name = "subtype", .type = "str"}, {.name = "contract_size", .type = "float"},
     {.name = "strike_price_decimal_locator", .type = "int"}},
    RecordInit::FromJson, /*data=*/false,
};

const RecordSpec kJ62S{"varnex.product.j62", "J62S", nullptr, {}, RecordInit::Fields, /*data=*/false};

}  // namespace

NB_MODULE(j62, m) {
    add_record_type(m, make_record_type(kJ62));
    nb::object holder = make_record_type(kJ62S);
    holder.attr("J62S") = nb::dict();
    add_record_type(m, holder);
}
