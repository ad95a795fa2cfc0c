#include "core/quote/hometicks.h"

namespace varnex::quote {

template <>
DTickDataTrade build<DTickDataTrade>(Fields fields) {
    DTickDataTrade r = filled<DTickDataTrade>(fields);
    if (fields.size() < 12) return r;
    TradeDetails details(fields.size(), count_of(fields[9]));
    for (std::size_t i = 0; static_cast<Count>(i) < details.count(); ++i) {
        r.matchpricedata.push_back(price_of(field_at(fields, TradeDetails::price_position(i))));
        if (details.has_quantity(i)) r.matchqtydata.push_back(count_of(fields[TradeDetails::quantity_position(i)]));
    }
    return r;
}

template <>
DTickDataBeforeTrade build<DTickDataBeforeTrade>(Fields fields) {
    return filled<DTickDataBeforeTrade>(fields);
}
template <>
DTickDataHighLow build<DTickDataHighLow>(Fields fields) {
    return filled<DTickDataHighLow>(fields);
}
template <>
DIndexData build<DIndexData>(Fields fields) {
    return filled<DIndexData>(fields);
}
template <>
DTickDataBidOffer build<DTickDataBidOffer>(Fields fields) {
    return filled<DTickDataBidOffer>(fields);
}
template <>
DTickDataBeforeBidOffer build<DTickDataBeforeBidOffer>(Fields fields) {
    return filled<DTickDataBeforeBidOffer>(fields);
}
template <>
DTickDataOpen build<DTickDataOpen>(Fields fields) {
    return filled<DTickDataOpen>(fields);
}
template <>
DTickDataSettle build<DTickDataSettle>(Fields fields) {
    return filled<DTickDataSettle>(fields);
}

}  // namespace varnex::quote
