// Chart-bar history over HTTP: the client-side limits of a request and the
// query text of the chart-bar service, for every quote client: each client
// gives its route ("/Bar" for domestic products, "/Bar_fmarket" for foreign
// ones) and its query keys (a BarService table).
//
// A request asks for at most 100 bars over a range of at most 100 days
// (daily bars, interval "D") or 100 minutes (every other interval). The query
// carries its keys in a fixed order; every value is percent-encoded, so no
// value can add or change a key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnex::quote::bars {

inline constexpr std::string_view kCountNotDigits = "查詢筆數請輸入數字";
inline constexpr std::string_view kCountOverLimit = "查詢不可超過100筆";
inline constexpr std::string_view kDaysOverLimit = "查詢日K時指定的日期範圍超過100天";
inline constexpr std::string_view kMinutesOverLimit = "查詢分K時指定的日期範圍超過100分鐘";
inline constexpr std::int64_t kMaxBars = 100;
inline constexpr std::int64_t kMaxDays = 100;
inline constexpr double kMaxMinutes = 100;

// The count, from its text form (an integer's decimal text, or the caller's
// text): refused unless it is non-empty and all ASCII digits, or when its
// value is above 100. `value` holds the number on success.
struct CountCheck {
    std::optional<std::string_view> refusal;
    std::int64_t value = 0;
};
CountCheck check_count(std::string_view text) noexcept;

// The range from the start to the end of a request: `whole_days` is its
// length in days rounded toward minus infinity, `seconds` its exact length.
// Daily bars are refused over 100 days, others over 100 minutes. An end
// before the start passes.
std::optional<std::string_view> check_range(std::string_view interval, std::int64_t whole_days,
                                            double seconds) noexcept;

// A chart-bar service: the route its client's HTTP client is made with, and
// the fixed pieces of its query text, each put in front of its value.
struct BarService {
    const char* route;
    std::string_view interval, ftime, time, productkind, productid, count;
};

inline constexpr BarService kHomeBars{"/Bar",       "?interval=",    "&fdate=&ftime=", "&date=&time=",
                                      "&productkind=", "&productid=", "&count="};
inline constexpr BarService kAbroadBars{"/Bar_fmarket", "?interval=",   "&fdate=&ftime=", "&date=&time=",
                                        "&productkind=", "&productid=", "&count="};

// The query of `service`: "?interval=..&fdate=&ftime=..&date=&time=..&productkind=..&productid=..&count=.."
// for the domestic one; values percent-encoded, `ftime` and `time` as decimal
// epoch seconds.
std::string query_text(const BarService& service, std::string_view interval, std::int64_t ftime, std::int64_t time,
                       std::string_view productkind, std::string_view productid, std::string_view count);

// The product id of a foreign contract: its parts (exchange, symbol, month,
// side, strike) joined by "|". A part holding "|" would name another
// contract: std::invalid_argument.
std::string contract_product_id(std::span<const std::string> parts);

}  // namespace varnex::quote::bars
