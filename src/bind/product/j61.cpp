// varnex.product.j61: the domestic contract record as a plain type.
#include <nanobind/nanobind.h>

#include "bind/support/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kJ61{
    "varnex.product.j61", "J61", "內期商品合約檔",
    {{"prod_id"}, {"month"}, {"cp"}, {"stikeprice"}, {"maxprice"}, {"minprice"}, {"premium"}, {"divdate"}},
    RecordInit::FromJson, /*data=*/false,
};

}  // namespace

NB_MODULE(j61, m) { add_record_type(m, make_record_type(kJ61)); }
