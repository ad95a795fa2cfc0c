// varnex.product.tickerseries: the foreign contract record as a plain type.
#include <nanobind/nanobind.h>

#include "bind/support/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kTickerSeries{
    "varnex.product.tickerseries", "TICKERSERIES", "外期商品合約檔",
    {{"exchange"}, {"symbol"}, {"type"}, {"monthyear"}, {"strikeprice"}, {"cp"}, {"lasttradedate"},
     {"firsttradedate"}, {"deliverydate"}},
    RecordInit::FromJson, /*data=*/false,
};

}  // namespace

NB_MODULE(tickerseries, m) { add_record_type(m, make_record_type(kTickerSeries)); }
