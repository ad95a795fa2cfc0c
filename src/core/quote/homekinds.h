// The eight kinds of domestic quote data and their codes.
//
// Every kind has a code that the client sends to ask for it (registration,
// unregistration, snapshot query), an X code for X products where it has one,
// and the kinds by which its items arrive (two-character kinds, and the X
// code again). The sent and the received vocabularies never mix: sent "21"
// asks for highs and lows, a received "21" is a trade.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnex::quote::home {

// In the order in which the client declares its per-kind members (queues,
// pending slots, registries) and registers them again after a connect.
enum class Kind : std::uint8_t { i020, i021, i022, i023, i060, i080, i082, i072 };
inline constexpr std::size_t kKindCount = 8;
inline constexpr std::array<Kind, kKindCount> kKinds{Kind::i020, Kind::i021, Kind::i022, Kind::i023,
                                                      Kind::i060, Kind::i080, Kind::i082, Kind::i072};

constexpr std::size_t index(Kind k) noexcept { return static_cast<std::size_t>(k); }

struct KindInfo {
    std::string_view prefix;     // attribute prefix: "i020"
    std::string_view code;       // sent code: "20"
    std::string_view xcode;      // sent (and received) code for X products; empty when none
    std::array<std::string_view, 2> heads;  // received two-character kinds; the second may be empty
    std::string_view record;     // record class: "DTickDataTrade"
    std::string_view callback;   // real-time callback slot: "on_tick_data_trade"
    std::string_view query;      // snapshot query operation: "query_tick_data_trade"
    std::string_view label;      // its label in log lines and reports: "query_tickdatatrade"
    std::string_view response;   // its result record: "DTickDataTradeResponse"
};

inline constexpr std::array<KindInfo, kKindCount> kKindTable{{
    {"i020", "20", "X020", {"21", "51"}, "DTickDataTrade", "on_tick_data_trade", "query_tick_data_trade",
     "query_tickdatatrade", "DTickDataTradeResponse"},
    {"i021", "21", "X021", {"25", "55"}, "DTickDataHighLow", "on_tick_data_high_low", "query_tick_data_high_low",
     "query_tickdatahighlow", "DTickDataHighLowResponse"},
    {"i022", "22", "", {"27", "57"}, "DTickDataBeforeTrade", "on_tick_data_before_trade",
     "query_tick_data_before_trade", "query_tickdatabeforetrade", "DTickDataBeforeTradeResponse"},
    {"i023", "23", "", {"26", "56"}, "DTickDataOpen", "on_tick_data_open", "query_tick_data_open",
     "query_tickdataopen", "DTickDataOpenResponse"},
    {"i060", "60", "X060", {"15", ""}, "DIndexData", "on_index_data", "query_index_data", "query_indexdata",
     "DIndexDataResponse"},
    {"i080", "80", "X080", {"22", "52"}, "DTickDataBidOffer", "on_tick_data_bid_offer",
     "query_tick_data_bid_offer", "query_tickdatabidoffer", "DTickDataBidOfferResponse"},
    {"i082", "82", "", {"28", "58"}, "DTickDataBeforeBidOffer", "on_tick_data_before_bid_offer",
     "query_tick_data_before_bid_offer", "query_tickdatabeforebidoffer", "DTickDataBeforeBidOfferResponse"},
    {"i072", "72", "", {"33", "63"}, "DTickDataSettle", "on_tick_data_settle", "query_tick_data_settle",
     "query_tick_data_settle", "DTickDataSettleResponse"},
}};

constexpr const KindInfo& info(Kind k) noexcept { return kKindTable[index(k)]; }

// The code of `k` to send for a product: its X code for an X product when
// the kind has one, its plain code otherwise.
constexpr std::string_view code_for(Kind k, bool x_product) noexcept {
    const KindInfo& i = info(k);
    return x_product && !i.xcode.empty() ? i.xcode : i.code;
}

// The kind an item of the stream belongs to, by its kind text (two
// characters, or four beginning with a capital X). Exact comparison.
constexpr std::optional<Kind> received_kind(std::string_view format) noexcept {
    if (format.size() == 2) {
        const char a = format[0], b = format[1];
        if (a == '2' || a == '5') {
            switch (b) {
                case '1': return Kind::i020;
                case '5': return Kind::i021;
                case '7': return Kind::i022;
                case '6': return Kind::i023;
                case '2': return Kind::i080;
                case '8': return Kind::i082;
                default: return std::nullopt;
            }
        }
        if (a == '1' && b == '5') return Kind::i060;
        if ((a == '3' || a == '6') && b == '3') return Kind::i072;
        return std::nullopt;
    }
    if (format == "X020") return Kind::i020;
    if (format == "X021") return Kind::i021;
    if (format == "X060") return Kind::i060;
    if (format == "X080") return Kind::i080;
    return std::nullopt;
}

// An X product: more than five characters (code points of the UTF-8 text),
// the fifth of them "x" or "X".
bool is_x_product(std::string_view id) noexcept;

}  // namespace varnex::quote::home
