// Stock, OTC and index records. A stock message part is cut at 0x01; the
// first column is the format code, the rest are the record's fields in
// declaration order (field n from position n). Numbers are strict here: a
// number field that holds no number fails the record with BadNumber.
#pragma once

#include "core/quote/ticks.h"

namespace varnex::quote {

inline constexpr const char* kEquityticksModule = "varnex.quote.equityticks";

// Basic data of a listed stock: every field text, kept as sent.
struct BaseData {
    Text stock_code, product_name, industry, security_type, stock_abnormal_code, reference_price,
        upper_limit_price, lower_limit_price, non_10_denomination, abnormal_recommendation_note,
        special_abnormal_security_note, day_trading_note, exempt_short_selling_note,
        exempt_borrowing_short_selling_note, matching_cycle_seconds, foreign_stock_identifier, trading_unit,
        trading_currency_code;
};

// Basic data of an OTC stock: `stock_type` in place 5, no foreign-stock identifier.
struct OTCBaseData {
    Text stock_code, product_name, industry, security_type, stock_abnormal_code, stock_type, reference_price,
        upper_limit_price, lower_limit_price, non_10_denomination, abnormal_recommendation_note,
        special_abnormal_security_note, day_trading_note, exempt_short_selling_note,
        exempt_borrowing_short_selling_note, matching_cycle_seconds, trading_unit, trading_currency_code;
};

// Auction-trading quote: last trade and five best bid and ask levels.
struct TickData {
    Text stock_code, match_time, limit_up_down_note, status_note;
    Count cumulative_volume;
    double trade_price;
    Count trade_volume;
    double best_bid_price_1;
    Count best_bid_volume_1;
    double best_bid_price_2;
    Count best_bid_volume_2;
    double best_bid_price_3;
    Count best_bid_volume_3;
    double best_bid_price_4;
    Count best_bid_volume_4;
    double best_bid_price_5;
    Count best_bid_volume_5;
    double best_ask_price_1;
    Count best_ask_volume_1;
    double best_ask_price_2;
    Count best_ask_volume_2;
    double best_ask_price_3;
    Count best_ask_volume_3;
    double best_ask_price_4;
    Count best_ask_volume_4;
    double best_ask_price_5;
    Count best_ask_volume_5;
};

struct TickDataOpenClose {
    Text stock_code;
    double open_price, high_price, low_price, last_trade_price;
    Count cumulative_volume;
    Text time;
};

struct IndexData {
    Text index_code, index_time;
    double latest_index;
};

#define VARNEX_T(f, pos) text(#f, &R::f, pos)

template <>
struct RecordLayout<BaseData> {
    using R = BaseData;
    static constexpr const char* name = "BaseData";
    static constexpr const char* module = kEquityticksModule;
    static constexpr std::tuple fields{
        VARNEX_T(stock_code, 0),
        VARNEX_T(product_name, 1),
        VARNEX_T(industry, 2),
        VARNEX_T(security_type, 3),
        VARNEX_T(stock_abnormal_code, 4),
        VARNEX_T(reference_price, 5),
        VARNEX_T(upper_limit_price, 6),
        VARNEX_T(lower_limit_price, 7),
        VARNEX_T(non_10_denomination, 8),
        VARNEX_T(abnormal_recommendation_note, 9),
        VARNEX_T(special_abnormal_security_note, 10),
        VARNEX_T(day_trading_note, 11),
        VARNEX_T(exempt_short_selling_note, 12),
        VARNEX_T(exempt_borrowing_short_selling_note, 13),
        VARNEX_T(matching_cycle_seconds, 14),
        VARNEX_T(foreign_stock_identifier, 15),
        VARNEX_T(trading_unit, 16),
        VARNEX_T(trading_currency_code, 17),
    };
};

template <>
struct RecordLayout<OTCBaseData> {
    using R = OTCBaseData;
    static constexpr const char* name = "OTCBaseData";
    static constexpr const char* module = kEquityticksModule;
    static constexpr std::tuple fields{
        VARNEX_T(stock_code, 0),
        VARNEX_T(product_name, 1),
        VARNEX_T(industry, 2),
        VARNEX_T(security_type, 3),
        VARNEX_T(stock_abnormal_code, 4),
        VARNEX_T(stock_type, 5),
        VARNEX_T(reference_price, 6),
        VARNEX_T(upper_limit_price, 7),
        VARNEX_T(lower_limit_price, 8),
        VARNEX_T(non_10_denomination, 9),
        VARNEX_T(abnormal_recommendation_note, 10),
        VARNEX_T(special_abnormal_security_note, 11),
        VARNEX_T(day_trading_note, 12),
        VARNEX_T(exempt_short_selling_note, 13),
        VARNEX_T(exempt_borrowing_short_selling_note, 14),
        VARNEX_T(matching_cycle_seconds, 15),
        VARNEX_T(trading_unit, 16),
        VARNEX_T(trading_currency_code, 17),
    };
};

// The book levels are plain numbers, made with the record (cheaply, in the
// objects of a refilled record) so that a callback reading the book reads
// plain members; the running total is seldom read and made on its first read.
#define VARNEX_LEVEL(side, k, pos) \
    real("best_" #side "_price_" #k, &R::best_##side##_price_##k, pos), \
        whole("best_" #side "_volume_" #k, &R::best_##side##_volume_##k, (pos) + 1)

template <>
struct RecordLayout<TickData> {
    using R = TickData;
    static constexpr const char* name = "TickData";
    static constexpr const char* module = kEquityticksModule;
    static constexpr std::tuple fields{
        VARNEX_T(stock_code, 0),
        VARNEX_T(match_time, 1),
        VARNEX_T(limit_up_down_note, 2),
        VARNEX_T(status_note, 3),
        seldom(whole("cumulative_volume", &R::cumulative_volume, 4)),
        real("trade_price", &R::trade_price, 5),
        whole("trade_volume", &R::trade_volume, 6),
        VARNEX_LEVEL(bid, 1, 7),
        VARNEX_LEVEL(bid, 2, 9),
        VARNEX_LEVEL(bid, 3, 11),
        VARNEX_LEVEL(bid, 4, 13),
        VARNEX_LEVEL(bid, 5, 15),
        VARNEX_LEVEL(ask, 1, 17),
        VARNEX_LEVEL(ask, 2, 19),
        VARNEX_LEVEL(ask, 3, 21),
        VARNEX_LEVEL(ask, 4, 23),
        VARNEX_LEVEL(ask, 5, 25),
    };
};

#undef VARNEX_LEVEL

template <>
struct RecordLayout<TickDataOpenClose> {
    using R = TickDataOpenClose;
    static constexpr const char* name = "TickDataOpenClose";
    static constexpr const char* module = kEquityticksModule;
    static constexpr std::tuple fields{
        VARNEX_T(stock_code, 0),
        seldom(real("open_price", &R::open_price, 1)),
        seldom(real("high_price", &R::high_price, 2)),
        seldom(real("low_price", &R::low_price, 3)),
        real("last_trade_price", &R::last_trade_price, 4),
        seldom(whole("cumulative_volume", &R::cumulative_volume, 5)),
        VARNEX_T(time, 6),
    };
};

template <>
struct RecordLayout<IndexData> {
    using R = IndexData;
    static constexpr const char* name = "IndexData";
    static constexpr const char* module = kEquityticksModule;
    static constexpr std::tuple fields{VARNEX_T(index_code, 0), VARNEX_T(index_time, 1),
                                       real("latest_index", &R::latest_index, 2)};
};

#undef VARNEX_T

}  // namespace varnex::quote
