// varnex.product.tickerrecord: the foreign product record as a plain type,
// with its holder TICKERRECORDS (whose map nothing fills).
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kTickerRecord{
    "varnex.product.tickerrecord", "TICKERRECORD", "外期商品",
    {{.name = "exchange", .type = "str"}, {.name = "symbol", .type = "str"}, {.name = "type", .type = "str"},
     {.name = "name", .type = "str"}, {.name = "shortname", .type = "str"},
     {.name = "country", .type = "str"}, {.name = "currency", .type = "str"}},
    RecordInit::FromJson, /*data=*/false,
};

const RecordSpec kTickerRecords{"varnex.product.tickerrecord", "TICKERRECORDS", nullptr, {}, RecordInit::Fields,
                                /*data=*/false};

}  // namespace

NB_MODULE(tickerrecord, m) {
    add_record_type(m, make_record_type(kTickerRecord));
    nb::object holder = make_record_type(kTickerRecords);
    holder.attr("TICKERRECORDS") = nb::dict();
    add_record_type(m, holder);
}
