// varnex.product.abroadseries: one contract of a foreign product.
#include <nanobind/nanobind.h>

#include "bind/support/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kAbroadseries{
    "varnex.product.abroadseries", "Abroadseries", "外期商品合約檔",
    {{"exchange"}, {"symbol"}, {"type"}, {"monthyear"}, {"strikeprice"}, {"cp"}, {"lasttradedate"},
     {"firsttradedate"}, {"deliverydate"}},
};

}  // namespace

NB_MODULE(abroadseries, m) { add_record_type(m, make_record_type(kAbroadseries)); }
