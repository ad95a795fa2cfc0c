// The seven kinds of foreign quote data, their codes and the names the
// client gives its per-kind members.
//
// Every item of the foreign stream names its kind by its first field ("P1"
// to "P7"); the kinds are compared, answers queued and members declared in
// the order of this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/quote/abroadlayout.h"
#include "core/quote/fieldplan.h"

namespace varnex::quote::abroad {

enum class Kind : std::uint8_t { trade, bid, offer, implied, high_low, open_close, settle };
inline constexpr std::size_t kKindCount = 7;
inline constexpr std::array<Kind, kKindCount> kKinds{Kind::trade,    Kind::bid,        Kind::offer, Kind::implied,
                                                      Kind::high_low, Kind::open_close, Kind::settle};

constexpr std::size_t index(Kind k) noexcept { return static_cast<std::size_t>(k); }

struct KindInfo {
    std::string_view code;      // the item's kind code: "P1"
    std::string_view constant;  // its name in `Format`: "TICKDATATRADE"
    std::string_view member;    // prefix of the pending slot and the queue: "tickdatatrade"
    std::string_view record;    // record class: "FTickDataTrade"
    std::string_view callback;  // real-time callback slot: "on_tick_data_trade"
    std::string_view query;     // snapshot query operation: "query_tick_data_trade"
    std::string_view label;     // its label in log lines and reports: "query_tickdatatrade"
    std::string_view response;  // its result record: "FTickDataTradeResponse"
};

inline constexpr std::array<KindInfo, kKindCount> kKindTable{{
    {"P1", "TICKDATATRADE", "tickdatatrade", "FTickDataTrade", "on_tick_data_trade", "query_tick_data_trade",
     "query_tickdatatrade", "FTickDataTradeResponse"},
    {"P2", "TICKDATABID", "tickdatabid", "FTickDataBid", "on_tick_data_bid", "query_tick_data_bid",
     "query_tickdatabid", "FTickDataBidResponse"},
    {"P3", "TICKDATAOFFER", "tickdataoffer", "FTickDataOffer", "on_tick_data_offer", "query_tick_data_offer",
     "query_tickdataoffer", "FTickDataOfferResponse"},
    {"P4", "TICKDATAIMPLIED", "tickdataimplied", "FTickDataImplied", "on_tick_data_implied",
     "query_tick_data_implied", "query_tickdataimplied", "FTickDataImpliedResponse"},
    {"P5", "TICKDATAHIGHLOW", "tickdatahighlow", "FTickDataHighLow", "on_tick_data_high_low",
     "query_tick_data_high_low", "query_tickdatahighlow", "FTickDataHighLowResponse"},
    {"P6", "TICKDATAOPENCLOSE", "tickdataopenclose", "FTickDataOpenclose", "on_tick_data_open_close",
     "query_tick_data_open_close", "query_tickdataopenclose", "FTickDataOpencloseResponse"},
    {"P7", "TICKDATASETTLE", "tickdatasettle", "FTickDataSettle", "on_tick_data_settle", "query_tick_data_settle",
     "query_tickdatasettle", "FTickDataSettleResponse"},
}};

constexpr const KindInfo& info(Kind k) noexcept { return kKindTable[index(k)]; }

// The kind of an item by its first field, compared exactly.
constexpr std::optional<Kind> kind_of(std::string_view code) noexcept {
    if (code.size() != 2 || code[0] != 'P' || code[1] < '1' || code[1] > '7') return std::nullopt;
    return static_cast<Kind>(code[1] - '1');
}

// The record type of each kind: with_record(k, f) calls
// f(std::type_identity<R>{}) for the record type R of kind k.
using Records = std::tuple<FTickDataTrade, FTickDataBid, FTickDataOffer, FTickDataImplied, FTickDataHighLow,
                           FTickDataOpenclose, FTickDataSettle>;
template <Kind K>
using RecordOf = std::tuple_element_t<index(K), Records>;

// What every kind's records share of their package's contract: the
// conversions of its first fields, which a decoder makes once per contract.
inline constexpr auto kSharedContract = shared_contract<FTickDataTrade, kContractFields>();
static_assert(kSharedContract.covers);
static_assert([]<class... R>(std::type_identity<std::tuple<R...>>) {
    return ((shared_contract<R, kContractFields>() == kSharedContract) && ...);
}(std::type_identity<Records>{}));

template <class F>
[[gnu::always_inline]] inline decltype(auto) with_record(Kind k, F&& f) {
    switch (k) {
        case Kind::trade: return f(std::type_identity<RecordOf<Kind::trade>>{});
        case Kind::bid: return f(std::type_identity<RecordOf<Kind::bid>>{});
        case Kind::offer: return f(std::type_identity<RecordOf<Kind::offer>>{});
        case Kind::implied: return f(std::type_identity<RecordOf<Kind::implied>>{});
        case Kind::high_low: return f(std::type_identity<RecordOf<Kind::high_low>>{});
        case Kind::open_close: return f(std::type_identity<RecordOf<Kind::open_close>>{});
        case Kind::settle: break;
    }
    return f(std::type_identity<RecordOf<Kind::settle>>{});
}

}  // namespace varnex::quote::abroad
