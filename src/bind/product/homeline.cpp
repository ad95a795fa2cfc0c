// varnex.product.homeline: domestic products, product information, and the
// process-wide product registry.
#include <nanobind/nanobind.h>

#include "bind/support/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kHomeline{
    "varnex.product.homeline", "Homeline", "內期商品",
    {{"kind_id"}, {"name"}, {"stock_id"}, {"subtype"}, {"contract_size"}, {"strike_price_decimal_locator"}},
};

const RecordSpec kHomelineInfo{
    "varnex.product.homeline", "HomelineInfo", "內期商品資訊",
    {{"product_type"}, {"product_code"}, {"contract_type"}, {"contract_size"}, {"order_decimal_places"},
     {"name"}, {"stock_code"}, {"initial_margin"}, {"currency"}, {"maintenance_margin"},
     {.name = "tickvalue", .required = false}},
};

// A data record without fields whose only content is the class-level map.
const RecordSpec kHomelines{"varnex.product.homeline", "Homelines", nullptr, {}, RecordInit::Fields};

}  // namespace

NB_MODULE(homeline, m) {
    add_record_type(m, make_record_type(kHomeline));
    add_record_type(m, make_record_type(kHomelineInfo));
    nb::object holder = make_record_type(kHomelines);
    holder.attr("Homelines") = nb::dict();
    add_record_type(m, holder);
}
