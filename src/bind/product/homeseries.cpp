// varnex.product.homeseries: one contract of a domestic product.
#include <nanobind/nanobind.h>

#include "bind/support/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// The strike field and key are spelled without the letter r, as the catalogue sends them.
const RecordSpec kHomeseries{
    "varnex.product.homeseries", "Homeseries", "內期商品合約檔",
    {{"prod_id"}, {"month"}, {"cp"}, {"stikeprice"}, {"maxprice"}, {"minprice"}, {"premium"}, {"divdate"}},
};

}  // namespace

NB_MODULE(homeseries, m) { add_record_type(m, make_record_type(kHomeseries)); }
