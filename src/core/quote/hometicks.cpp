/*
 * Builds a trade record: the single fields first, then the announced detail trades.
 */
#include "core/quote/hometicks.h"

namespace varnex::quote {

template <>
DTickDataTrade build<DTickDataTrade>(Fields fields) {
    DTickDataTrade r = filled<DTickDataTrade>(fields);
    if (fields.size() < 12) return r;
    TradeDetails details(fields.size(), count_of(fields[9]));
    // With 13 fields and a count of 2, prices come from 10 and 12 but only one quantity, from 11.
    for (std::size_t i = 0; static_cast<Count>(i) < details.count(); ++i) {
        r.matchpricedata.push_back(price_of(field_at(fields, TradeDetails::price_position(i))));
        if (details.has_quantity(i)) r.matchqtydata.push_back(count_of(fields[TradeDetails::quantity_position(i)]));
    }
    return r;
}

}  // namespace varnex::quote
