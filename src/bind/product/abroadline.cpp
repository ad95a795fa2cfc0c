// varnex.product.abroadline: foreign products and the process-wide foreign
// product registry Abroadlines.Abroadlines ("exchange|symbol" -> Abroadline).
#include <nanobind/nanobind.h>

#include "bind/support/records/record.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

const RecordSpec kAbroadline{
    "varnex.product.abroadline", "Abroadline", "外期商品",
    {{.name = "exchange", .type = "str"}, {.name = "symbol", .type = "str"}, {.name = "type", .type = "str"},
     {.name = "name", .type = "str"}, {.name = "shortname", .type = "str"},
     {.name = "country", .type = "str"}, {.name = "currency", .type = "str"}},
};

// Holder of the class-level map; login installs a new map at each load.
const RecordSpec kAbroadlines{"varnex.product.abroadline", "Abroadlines", nullptr, {}, RecordInit::Fields,
                              /*data=*/false};

}  // namespace

NB_MODULE(abroadline, m) {
    add_record_type(m, make_record_type(kAbroadline));
    nb::object holder = make_record_type(kAbroadlines);
    holder.attr("Abroadlines") = nb::dict();
    add_record_type(m, holder);
}
