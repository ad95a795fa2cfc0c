/*
 * Makes one tick record from a contract item and the fields of one data item: the contract part
 * first, then the values that fill_from_fields places.
 */
#include "core/quote/abroadticks.h"

namespace varnex::quote {

template <class R>
R build(const FContract& contract, Fields fields) {
    R r{};
    r.exchage = contract.exchage;
    r.symbol = contract.symbol;
    r.ym = contract.ym;
    r.cp = contract.cp;
    r.strike = contract.strike;
    r.display_denominator = price_of(contract.display_denominator);
    r.display_multiply = price_of(contract.display_multiply);
    fill_from_fields(r, fields);
    return r;
}

// The template's body is visible in this file alone, so other files can link only the record types
// instantiated here; a new kind needs its own line.
template FTickDataTrade build<FTickDataTrade>(const FContract&, Fields);
template FTickDataBid build<FTickDataBid>(const FContract&, Fields);
template FTickDataOffer build<FTickDataOffer>(const FContract&, Fields);
template FTickDataImplied build<FTickDataImplied>(const FContract&, Fields);
template FTickDataHighLow build<FTickDataHighLow>(const FContract&, Fields);
template FTickDataOpenclose build<FTickDataOpenclose>(const FContract&, Fields);
template FTickDataSettle build<FTickDataSettle>(const FContract&, Fields);

}  // namespace varnex::quote
