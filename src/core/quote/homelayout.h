// Domestic futures and options quote records: one per kind of domestic quote
// message. The fields of a message are the texts of its detail cut at "@"
// (position 0 is the product id, or the index id).
#pragma once

#include "core/quote/ticks.h"

namespace varnex::quote {

inline constexpr const char* kHometicksModule = "varnex.quote.hometicks";

// Trade, with the detail trades of the message.
struct DTickDataTrade {
    Text commodityid, infotime;
    Price matchprice;
    Count matchquantity, matchtotalqty, matchbuycnt, matchsellcnt;
    Text matchtime;
    std::vector<Price> matchpricedata;  // positions 10, 12, 14, ...
    std::vector<Count> matchqtydata;    // positions 11, 13, 15, ...
};

// Pre-open trial trade: the single fields of a trade.
struct DTickDataBeforeTrade {
    Text commodityid, infotime;
    Price matchprice;
    Count matchquantity, matchtotalqty, matchbuycnt, matchsellcnt;
    Text matchtime;
};

struct DTickDataHighLow {
    Text commodityid, showtime;
    Price dayhighprice, daylowprice;
};

struct DIndexData {
    Text index_kind, index_time;
    Price index_value;
};

// Five best levels of the book; the message alternates price and quantity,
// the five bid levels first, each side from its best level outward.
struct DTickDataBidOffer {
    Text commodityid;
    Price bp1, bp2, bp3, bp4, bp5;
    Count bq1, bq2, bq3, bq4, bq5;
    Price sp1, sp2, sp3, sp4, sp5;
    Count sq1, sq2, sq3, sq4, sq5;
};

// The pre-open book: the same fields, another record.
struct DTickDataBeforeBidOffer : DTickDataBidOffer {};

struct DTickDataOpen {
    Text commodityid, opentime;
    Price openprice;
    Count openquantity;
};

// Closing data with the settlement price: field n comes from position n.
struct DTickDataSettle {
    Text commodityid;
    Price period_high_price, period_low_price, daily_high_price, daily_low_price, open_price, last_bid_price,
        last_ask_price, close_price;
    Count total_bid_orders, total_bid_volume, total_ask_orders, total_ask_volume, total_trades, total_trade_volume,
        merged_bid_orders, merged_bid_volume, merged_ask_orders, merged_ask_volume, merged_volume;
    Price settlement_price;
    Count open_interest, block_trade_volume;
};

#define VARNEX_TRADE_FIELDS(R)                                                                             \
    at_once(text("commodityid", &R::commodityid, 0)), at_once(text("infotime", &R::infotime, 1)),          \
        price("matchprice", &R::matchprice, 2), count("matchquantity", &R::matchquantity, 3),              \
        count("matchtotalqty", &R::matchtotalqty, 4), count("matchbuycnt", &R::matchbuycnt, 5),            \
        count("matchsellcnt", &R::matchsellcnt, 6), at_once(text("matchtime", &R::matchtime, 7))

template <>
struct RecordLayout<DTickDataTrade> {
    static constexpr const char* name = "DTickDataTrade";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{VARNEX_TRADE_FIELDS(DTickDataTrade),
                                       own("matchpricedata", &DTickDataTrade::matchpricedata),
                                       own("matchqtydata", &DTickDataTrade::matchqtydata)};
};

template <>
struct RecordLayout<DTickDataBeforeTrade> {
    static constexpr const char* name = "DTickDataBeforeTrade";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{VARNEX_TRADE_FIELDS(DTickDataBeforeTrade)};
};

#undef VARNEX_TRADE_FIELDS

template <>
struct RecordLayout<DTickDataHighLow> {
    using R = DTickDataHighLow;
    static constexpr const char* name = "DTickDataHighLow";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{text("commodityid", &R::commodityid, 0), text("showtime", &R::showtime, 1),
                                       price("dayhighprice", &R::dayhighprice, 2),
                                       price("daylowprice", &R::daylowprice, 3)};
};

template <>
struct RecordLayout<DIndexData> {
    using R = DIndexData;
    static constexpr const char* name = "DIndexData";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{text("index_kind", &R::index_kind, 0),
                                       text("index_time", &R::index_time, 1),
                                       price("index_value", &R::index_value, 2)};
};

#define VARNEX_BOOK_FIELDS(R)                                                                                   \
    text("commodityid", &R::commodityid, 0), price("bp1", &R::bp1, 1), price("bp2", &R::bp2, 3),                \
        price("bp3", &R::bp3, 5), price("bp4", &R::bp4, 7), price("bp5", &R::bp5, 9), count("bq1", &R::bq1, 2), \
        count("bq2", &R::bq2, 4), count("bq3", &R::bq3, 6), count("bq4", &R::bq4, 8),                           \
        count("bq5", &R::bq5, 10), price("sp1", &R::sp1, 11), price("sp2", &R::sp2, 13),                        \
        price("sp3", &R::sp3, 15), price("sp4", &R::sp4, 17), price("sp5", &R::sp5, 19),                        \
        count("sq1", &R::sq1, 12), count("sq2", &R::sq2, 14), count("sq3", &R::sq3, 16),                        \
        count("sq4", &R::sq4, 18), count("sq5", &R::sq5, 20)

template <>
struct RecordLayout<DTickDataBidOffer> {
    static constexpr const char* name = "DTickDataBidOffer";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{VARNEX_BOOK_FIELDS(DTickDataBidOffer)};
};

template <>
struct RecordLayout<DTickDataBeforeBidOffer> {
    static constexpr const char* name = "DTickDataBeforeBidOffer";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{VARNEX_BOOK_FIELDS(DTickDataBidOffer)};
};

#undef VARNEX_BOOK_FIELDS

template <>
struct RecordLayout<DTickDataOpen> {
    using R = DTickDataOpen;
    static constexpr const char* name = "DTickDataOpen";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{text("commodityid", &R::commodityid, 0), text("opentime", &R::opentime, 1),
                                       price("openprice", &R::openprice, 2),
                                       count("openquantity", &R::openquantity, 3)};
};

template <>
struct RecordLayout<DTickDataSettle> {
    using R = DTickDataSettle;
    static constexpr const char* name = "DTickDataSettle";
    static constexpr const char* module = kHometicksModule;
    static constexpr std::tuple fields{
        text("commodityid", &R::commodityid, 0),
        price("period_high_price", &R::period_high_price, 1),
        price("period_low_price", &R::period_low_price, 2),
        price("daily_high_price", &R::daily_high_price, 3),
        price("daily_low_price", &R::daily_low_price, 4),
        price("open_price", &R::open_price, 5),
        price("last_bid_price", &R::last_bid_price, 6),
        price("last_ask_price", &R::last_ask_price, 7),
        price("close_price", &R::close_price, 8),
        count("total_bid_orders", &R::total_bid_orders, 9),
        count("total_bid_volume", &R::total_bid_volume, 10),
        count("total_ask_orders", &R::total_ask_orders, 11),
        count("total_ask_volume", &R::total_ask_volume, 12),
        count("total_trades", &R::total_trades, 13),
        count("total_trade_volume", &R::total_trade_volume, 14),
        count("merged_bid_orders", &R::merged_bid_orders, 15),
        count("merged_bid_volume", &R::merged_bid_volume, 16),
        count("merged_ask_orders", &R::merged_ask_orders, 17),
        count("merged_ask_volume", &R::merged_ask_volume, 18),
        count("merged_volume", &R::merged_volume, 19),
        price("settlement_price", &R::settlement_price, 20),
        count("open_interest", &R::open_interest, 21),
        count("block_trade_volume", &R::block_trade_volume, 22),
    };
};

// The detail trades of a trade message. With fewer than 12 fields there are
// none; otherwise position 9 counts them (none unless above 0), and detail i
// takes its price from position 10 + 2i (which must exist) and its quantity
// from 11 + 2i when the message reaches that far.
//
// The announced count comes from outside bytes and may be anything up to the
// largest 64-bit number: it is only ever compared with what the message holds,
// never used in arithmetic, so no count makes a position wrap around.
class TradeDetails {
public:
    explicit TradeDetails(std::size_t field_count, Count announced)
        : size_(field_count), count_(field_count < 12 || announced <= 0 ? 0 : announced) {}
    // The details of a message read through `src` (size(), and count(position)
    // by the count rule); its count is read only when it can announce any.
    template <class Fields>
    static TradeDetails of(const Fields& src) {
        const std::size_t size = src.size();
        return TradeDetails(size, size >= 12 ? src.count(kCountPosition) : 0);
    }
    // Number of details announced (0 when there are none).
    Count count() const noexcept { return count_; }
    // Number of prices the message holds: positions 10, 12, ... below its size.
    std::size_t held() const noexcept { return size_ > 10 ? (size_ - 10 + 1) / 2 : 0; }
    // Number of details to read: the announced ones that the message holds.
    std::size_t readable() const noexcept {
        const std::size_t h = held();
        return static_cast<std::uint64_t>(count_) < h ? static_cast<std::size_t>(count_) : h;
    }
    // Whether the message lacks an announced price; missing() is then the
    // failure naming the first price position beyond it.
    bool short_of_prices() const noexcept { return static_cast<std::uint64_t>(count_) > held(); }
    MissingField missing() const { return MissingField(price_position(held()), size_); }
    // Throws missing() when short_of_prices().
    void require_prices() const {
        if (short_of_prices()) throw missing();
    }
    // Number of the first `n` details that have a quantity.
    std::size_t quantities(std::size_t n) const noexcept {
        const std::size_t with = size_ > 11 ? (size_ - 11 + 1) / 2 : 0;
        return n < with ? n : with;
    }
    static constexpr std::size_t kCountPosition = 9;
    static constexpr std::size_t price_position(std::size_t i) { return 10 + 2 * i; }
    static constexpr std::size_t quantity_position(std::size_t i) { return 11 + 2 * i; }
    bool has_quantity(std::size_t i) const noexcept { return quantity_position(i) < size_; }

private:
    std::size_t size_;
    Count count_;
};

}  // namespace varnex::quote
