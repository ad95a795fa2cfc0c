// Foreign futures quote records. A foreign quote package holds a contract
// item and then items of seven kinds, each cut at 0x01 into its fields:
// position 0 is the item kind, the values follow. Every tick record starts
// with the seven contract fields (in its own order: `cp` before `strike`).
#pragma once

#include "core/quote/ticks.h"

namespace varnex::quote {

inline constexpr const char* kAbroadticksModule = "varnex.quote.abroadticks";

// One foreign contract as the message gives it: seven texts.
struct FContract {
    Text exchange, symbol, ym, strike, cp, display_denominator, display_multiply;
};

// The contract part of every tick record; the display fields as prices.
struct FTickHead {
    Text exchange, symbol, ym, cp, strike;
    Price display_denominator, display_multiply;
};

struct FTickDataTrade : FTickHead {
    Count total;
    Price lastprice;
    Count lastvolume;
    Text time;
};

#define VARNEX_LEVEL(side, k) \
    Price side##DOM##k##Price; \
    Count side##DOM##k##Volume;
#define VARNEX_LEVELS(side)                                                                             \
    VARNEX_LEVEL(side, 1)                                                                               \
    VARNEX_LEVEL(side, 2) VARNEX_LEVEL(side, 3) VARNEX_LEVEL(side, 4) VARNEX_LEVEL(side, 5)             \
        VARNEX_LEVEL(side, 6) VARNEX_LEVEL(side, 7) VARNEX_LEVEL(side, 8) VARNEX_LEVEL(side, 9)         \
            VARNEX_LEVEL(side, 10)

// Ten best bid levels, level 1 the best; level k: price at 2k - 1, volume at 2k.
struct FTickDataBid : FTickHead {
    VARNEX_LEVELS(Bid)
};

// Ten best offer levels, laid out as the bid levels.
struct FTickDataOffer : FTickHead {
    VARNEX_LEVELS(Offer)
};

#undef VARNEX_LEVELS
#undef VARNEX_LEVEL

struct FTickDataImplied : FTickHead {
    Price ImpliedBidPrice;
    Count ImpliedBidVolume;
    Price ImpliedOfferPrice;
    Count ImpliedOfferVolume;
};

struct FTickDataHighLow : FTickHead {
    Price High, Low;
};

struct FTickDataOpenclose : FTickHead {
    Price Opening, Closing;
};

struct FTickDataSettle : FTickHead {
    Price CurrStl, NewStl;
};

template <>
struct RecordLayout<FContract> {
    using R = FContract;
    static constexpr const char* name = "FContract";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{
        text("exchage", &R::exchange, 0),
        text("symbol", &R::symbol, 1),
        text("ym", &R::ym, 2),
        text("strike", &R::strike, 3),
        text("cp", &R::cp, 4),
        text("display_denominator", &R::display_denominator, 5),
        text("display_multiply", &R::display_multiply, 6),
    };
};

// The contract part, each field from its place in the contract item; the
// records of one contract share these values (FieldRule::shared).
#define VARNEX_HEAD_FIELDS                                                                                    \
    shared(text("exchage", &FTickHead::exchange, contract_field(0))),                                         \
        shared(text("symbol", &FTickHead::symbol, contract_field(1))),                                        \
        shared(text("ym", &FTickHead::ym, contract_field(2))),                                                \
        shared(text("cp", &FTickHead::cp, contract_field(4))),                                                \
        shared(text("strike", &FTickHead::strike, contract_field(3))),                                        \
        shared(price("display_denominator", &FTickHead::display_denominator, contract_field(5))),             \
        shared(price("display_multiply", &FTickHead::display_multiply, contract_field(6)))

template <>
struct RecordLayout<FTickDataTrade> {
    using R = FTickDataTrade;
    static constexpr const char* name = "FTickDataTrade";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, count("total", &R::total, 1),
                                       price("lastprice", &R::lastprice, 2),
                                       count("lastvolume", &R::lastvolume, 3), at_once(text("time", &R::time, 4))};
};

#define VARNEX_LEVEL(R, side, k)                                           \
    price(#side "DOM" #k "Price", &R::side##DOM##k##Price, 2 * (k) - 1), \
        count(#side "DOM" #k "Volume", &R::side##DOM##k##Volume, 2 * (k))
#define VARNEX_LEVELS(R, side)                                                                              \
    VARNEX_LEVEL(R, side, 1), VARNEX_LEVEL(R, side, 2), VARNEX_LEVEL(R, side, 3), VARNEX_LEVEL(R, side, 4), \
        VARNEX_LEVEL(R, side, 5), VARNEX_LEVEL(R, side, 6), VARNEX_LEVEL(R, side, 7),                     \
        VARNEX_LEVEL(R, side, 8), VARNEX_LEVEL(R, side, 9), VARNEX_LEVEL(R, side, 10)

template <>
struct RecordLayout<FTickDataBid> {
    static constexpr const char* name = "FTickDataBid";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, VARNEX_LEVELS(FTickDataBid, Bid)};
};

template <>
struct RecordLayout<FTickDataOffer> {
    static constexpr const char* name = "FTickDataOffer";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, VARNEX_LEVELS(FTickDataOffer, Offer)};
};

#undef VARNEX_LEVELS
#undef VARNEX_LEVEL

template <>
struct RecordLayout<FTickDataImplied> {
    using R = FTickDataImplied;
    static constexpr const char* name = "FTickDataImplied";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, price("ImpliedBidPrice", &R::ImpliedBidPrice, 1),
                                       count("ImpliedBidVolume", &R::ImpliedBidVolume, 2),
                                       price("ImpliedOfferPrice", &R::ImpliedOfferPrice, 3),
                                       count("ImpliedOfferVolume", &R::ImpliedOfferVolume, 4)};
};

template <>
struct RecordLayout<FTickDataHighLow> {
    using R = FTickDataHighLow;
    static constexpr const char* name = "FTickDataHighLow";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, price("High", &R::High, 1), price("Low", &R::Low, 2)};
};

template <>
struct RecordLayout<FTickDataOpenclose> {
    using R = FTickDataOpenclose;
    static constexpr const char* name = "FTickDataOpenclose";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, price("Opening", &R::Opening, 1),
                                       price("Closing", &R::Closing, 2)};
};

template <>
struct RecordLayout<FTickDataSettle> {
    using R = FTickDataSettle;
    static constexpr const char* name = "FTickDataSettle";
    static constexpr const char* module = kAbroadticksModule;
    static constexpr std::tuple fields{VARNEX_HEAD_FIELDS, price("CurrStl", &R::CurrStl, 1),
                                       price("NewStl", &R::NewStl, 2)};
};

#undef VARNEX_HEAD_FIELDS

// The number of contract fields that a contract item must hold (more are
// ignored); a record of a package takes its contract fields from them.
inline constexpr std::size_t kContractFields = 7;

}  // namespace varnex::quote
