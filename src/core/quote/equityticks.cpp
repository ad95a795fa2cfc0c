/*
 * Defines build for the stock, OTC and index records as explicit specializations, each passing its
 * fields to filled for the same type.
 */
#include "core/quote/equityticks.h"

namespace varnex::quote {

template <>
BaseData build<BaseData>(Fields fields) {
    return filled<BaseData>(fields);
}
// Not interchangeable with BaseData: both have 18 text fields, but place 5 is stock_type here and
// reference_price there.
template <>
OTCBaseData build<OTCBaseData>(Fields fields) {
    return filled<OTCBaseData>(fields);
}
template <>
TickData build<TickData>(Fields fields) {
    return filled<TickData>(fields);
}
template <>
TickDataOpenClose build<TickDataOpenClose>(Fields fields) {
    return filled<TickDataOpenClose>(fields);
}
template <>
IndexData build<IndexData>(Fields fields) {
    return filled<IndexData>(fields);
}

}  // namespace varnex::quote
