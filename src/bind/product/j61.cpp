// varnex.product.j61: the domestic contract record as a plain type.
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// Same eight fields as Homeseries, including the spelling stikeprice, which is the name Python
// code sees. RecordInit::FromJson has to be written out because the data flag after it is passed
// by position.
const RecordSpec kJ61{
    "varnex.product.j61", "J61", "內期商品合約檔",
    {{.name = "prod_id", .type = "str"}, {.name = "month", .type = "str"}, {.name = "cp", .type = "str | None"},
     {.name = "stikeprice", .type = "float"}, {.name = "maxprice", .type = "float"},
     {.name = "minprice", .type = "float"}, {.name = "premium", .type = "float"},
     {.name = "divdate", .type = "str"}},
    RecordInit::FromJson, /*data=*/false,
};

}  // namespace

NB_MODULE(j61, m) { add_record_type(m, make_record_type(kJ61)); }
