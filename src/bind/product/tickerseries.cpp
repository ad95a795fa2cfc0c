// varnex.product.tickerseries: the foreign contract record as a plain type.
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// Field for field the layout of Abroadseries, strike price and dates as text; the difference lies
// in the last two arguments, where data=false makes this a plain type. A field changed in one spec
// does not change in the other.
const RecordSpec kTickerSeries{
    "varnex.product.tickerseries", "TICKERSERIES", "外期商品合約檔",
    {{.name = "exchange", .type = "str"}, {.name = "symbol", .type = "str"}, {.name = "type", .type = "str"},
     {.name = "monthyear", .type = "str"}, {.name = "strikeprice", .type = "str"},
     {.name = "cp", .type = "str"}, {.name = "lasttradedate", .type = "str"},
     {.name = "firsttradedate", .type = "str"}, {.name = "deliverydate", .type = "str"}},
    RecordInit::FromJson, /*data=*/false,
};

}  // namespace

NB_MODULE(tickerseries, m) { add_record_type(m, make_record_type(kTickerSeries)); }
