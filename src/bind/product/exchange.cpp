// varnex.product.exchange: foreign exchanges and the process-wide exchange
// registry EXCHANGES.EXCHANGES (exchange code -> EXCHANGE).
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// The description ends in one blank, as the catalogue has always shown it.
const RecordSpec kExchange{
    "varnex.product.exchange", "EXCHANGE", "外期交易所物件 ",
    {{.name = "exchange", .type = "str"}, {.name = "name", .type = "str"}, {.name = "country", .type = "str"},
     {.name = "currency", .type = "str"}},
    RecordInit::FromJson, /*data=*/false,
};

const RecordSpec kExchanges{"varnex.product.exchange", "EXCHANGES", nullptr, {}, RecordInit::Fields,
                            /*data=*/false};

}  // namespace

NB_MODULE(exchange, m) {
    add_record_type(m, make_record_type(kExchange));
    nb::object holder = make_record_type(kExchanges);
    holder.attr("EXCHANGES") = nb::dict();
    add_record_type(m, holder);
}
