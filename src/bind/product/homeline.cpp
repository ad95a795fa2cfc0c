// varnex.product.homeline: domestic products, product information, and the
// process-wide product registry.
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// contract_size is a float here but a str in HomelineInfo, so the two values need a conversion
// before they are compared.
const RecordSpec kHomeline{
    "varnex.product.homeline", "Homeline", "內期商品",
    {{.name = "kind_id", .type = "str"}, {.name = "name", .type = "str"}, {.name = "stock_id", .type = "str"},
     {.name = "subtype", .type = "str"}, {.name = "contract_size", .type = "float"},
     {.name = "strike_price_decimal_locator", .type = "int"}},
};

// tickvalue is the one field marked as not required, and its type admits None; a reader must
// handle None before calculating with it. The margins and order_decimal_places are declared as
// text.
const RecordSpec kHomelineInfo{
    "varnex.product.homeline", "HomelineInfo", "內期商品資訊",
    {{.name = "product_type", .type = "str"}, {.name = "product_code", .type = "str"},
     {.name = "contract_type", .type = "str"}, {.name = "contract_size", .type = "str"},
     {.name = "order_decimal_places", .type = "str"}, {.name = "name", .type = "str"},
     {.name = "stock_code", .type = "str"}, {.name = "initial_margin", .type = "str"},
     {.name = "currency", .type = "str"}, {.name = "maintenance_margin", .type = "str"},
     {.name = "tickvalue", .required = false, .type = "float | None"}},
};

// A data record without fields whose only content is the class-level map.
const RecordSpec kHomelines{"varnex.product.homeline", "Homelines", nullptr, {}, RecordInit::Fields};

}  // namespace

NB_MODULE(homeline, m) {
    add_record_type(m, make_record_type(kHomeline));
    add_record_type(m, make_record_type(kHomelineInfo));
    nb::object holder = make_record_type(kHomelines);
    // The dict is set on the type object, not on an instance, so code reading Homelines.Homelines
    // shares one map, empty at import. Binding another dict to the attribute later leaves
    // references already taken pointing at the earlier one.
    holder.attr("Homelines") = nb::dict();
    add_record_type(m, holder);
}
