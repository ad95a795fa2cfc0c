// varnex.product.homeseries: one contract of a domestic product.
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// The strike field and key are spelled without the letter r, as the catalogue sends them.
const RecordSpec kHomeseries{
    "varnex.product.homeseries", "Homeseries", "內期商品合約檔",
    {{.name = "prod_id", .type = "str"}, {.name = "month", .type = "str"}, {.name = "cp", .type = "str | None"},
     {.name = "stikeprice", .type = "float"}, {.name = "maxprice", .type = "float"},
     {.name = "minprice", .type = "float"}, {.name = "premium", .type = "float"},
     {.name = "divdate", .type = "str"}},
};

}  // namespace

NB_MODULE(homeseries, m) { add_record_type(m, make_record_type(kHomeseries)); }
