// varnex.product.abroadseries: one contract of a foreign product.
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// All nine fields are declared as text, the strike price and the three dates included, so a reader
// converts them before doing arithmetic or comparing dates. The plain type TICKERSERIES declares
// the same names in the same order.
const RecordSpec kAbroadseries{
    "varnex.product.abroadseries", "Abroadseries", "外期商品合約檔",
    {{.name = "exchange", .type = "str"}, {.name = "symbol", .type = "str"}, {.name = "type", .type = "str"},
     {.name = "monthyear", .type = "str"}, {.name = "strikeprice", .type = "str"},
     {.name = "cp", .type = "str"}, {.name = "lasttradedate", .type = "str"},
     {.name = "firsttradedate", .type = "str"}, {.name = "deliverydate", .type = "str"}},
};

}  // namespace

NB_MODULE(abroadseries, m) { add_record_type(m, make_record_type(kAbroadseries)); }
