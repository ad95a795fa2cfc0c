// Chart-bar history over HTTP (`get_history_bardata`), for every quote
// client: the client-side limits of a request, the query text of the
// chart-bar service, the request's steps and the reading of the service's
// answer into bars. Each client gives its service as a BarService table: the
// route ("/Bar" for domestic products, "/Bar_fmarket" for foreign ones), the
// query keys and the arguments that name the product.
//
// A request asks for at most 100 bars over a range of at most 100 days
// (daily bars, interval "D") or 100 minutes (every other interval). The query
// carries its keys in a fixed order; every value is percent-encoded, so no
// value can add or change a key.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::quote::bars {

inline constexpr std::string_view kCountNotDigits = "查詢筆數請輸入數字";
inline constexpr std::string_view kCountOverLimit = "查詢不可超過100筆";
inline constexpr std::string_view kDaysOverLimit = "查詢日K時指定的日期範圍超過100天";
inline constexpr std::string_view kMinutesOverLimit = "查詢分K時指定的日期範圍超過100分鐘";
// An answer that says it succeeded without an array of bars.
inline constexpr std::string_view kDataNotArray = "the answer's \"data\" is not an array";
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

// A chart-bar service: the route its client's HTTP client is made with, the
// fixed pieces of its query text (each put in front of its value), and how
// the caller names the product: one argument ("productid") taken as it is, or
// a contract's parts joined by "|" (contract_product_id). `count_label` is
// what comes before the count's text in the begin line.
struct BarService {
    const char* route;
    std::string_view interval, ftime, time, productkind, productid, count;
    std::span<const char* const> product_args;
    std::string_view count_label;
};

inline constexpr const char* kHomeProductArgs[] = {"productid"};
inline constexpr const char* kContractArgs[] = {"exchange", "symbol", "ym", "cp", "strike"};

inline constexpr BarService kHomeBars{"/Bar",          "?interval=",  "&fdate=&ftime=",  "&date=&time=",
                                      "&productkind=", "&productid=", "&count=",         kHomeProductArgs,
                                      ", count:"};
inline constexpr BarService kAbroadBars{"/Bar_fmarket", "?interval=",  "&fdate=&ftime=", "&date=&time=",
                                        "&productkind=", "&productid=", "&count=",        kContractArgs,
                                        " count:"};

// The query of `service`: "?interval=..&fdate=&ftime=..&date=&time=..&productkind=..&productid=..&count=.."
// for the domestic one; values percent-encoded, `ftime` and `time` as decimal
// epoch seconds.
std::string query_text(const BarService& service, std::string_view interval, std::int64_t ftime, std::int64_t time,
                       std::string_view productkind, std::string_view productid, std::string_view count);

// The product id of a foreign contract: its parts (exchange, symbol, month,
// side, strike) joined by "|". A part holding "|" would name another
// contract: std::invalid_argument.
std::string contract_product_id(std::span<const std::string> parts);

// ---- one request ----------------------------------------------------------------------

// A bar as the service answers it. A text field the answer gives as null is
// none here.
struct Bar {
    std::optional<std::string> product_id, product_kind, date, time;
    double open = 0, high = 0, low = 0, close = 0;
    std::int64_t volume = 0;
};

// A request's arguments as their text forms (each as the caller's log shows
// it).
struct BarRequest {
    std::string interval, startdate, enddate, productkind;
    std::vector<std::string> product;  // the service's product_args, in order
    std::string count;
    bool enabled = false;  // the client may use the servers
};

// The range from the start to the end, as the caller's date-times measure it.
struct BarSpan {
    std::int64_t whole_days = 0;  // rounded toward minus infinity
    double seconds = 0;           // exact
};

// The start and the end as whole epoch seconds.
struct BarTimes {
    std::int64_t start = 0, end = 0;
};

// How the caller's side read an answer the plain reading does not take: the
// service's "success", its "message" as text when that is false, and
// whether its "data" is an array when it is true. The caller's side keeps the
// message, or the bars, for the result.
struct GeneralReading {
    bool success = false;
    std::string message;
    bool data_array = false;
};

// What one request needs of the caller's side. Values whose conversion may
// fail are asked for at the step that needs them, so a failure ends the
// request where it did not pass; every call may throw.
class BarCall {
public:
    virtual ~BarCall() = default;
    virtual void log(const std::string& line) = 0;
    virtual void report(const std::string& text) = 0;  // on_error, when set
    // The text of a caught failure; rethrows a failure that must pass (an
    // interrupt, an exit request). Called inside the catch block of `e`.
    virtual std::string failure_text(const std::exception& e) = 0;

    virtual BarSpan span() = 0;    // the end minus the start
    virtual bool daily() = 0;      // the interval is exactly the text "D"
    virtual BarTimes times() = 0;  // the start, then the end

    // Sends `query` on the client's chart-bar HTTP client with the token
    // setting; the caller's side keeps the reply. Returns its text form.
    virtual std::string get(const std::string& query) = 0;
    virtual bool reply_ok() = 0;
    // The kept reply's error message as text (it stays the result's error).
    virtual std::string reply_error() = 0;
    // The kept reply's body when it is bytes (valid until the next call), else nullopt.
    virtual std::optional<std::string_view> reply_body() = 0;
    // Reads the kept body with the interpreter's JSON reader: its first
    // `limit` bars are kept when it succeeded with an array of bars (no bar
    // is read from any other "data").
    virtual GeneralReading read_reply(std::int64_t limit) = 0;
};

// How a request ended. `kept`: the caller's side holds the result's error
// (the reply's or the service's message) or its bars.
struct BarResult {
    bool ok = false;
    bool kept = false;
    std::string error;      // !ok && !kept
    std::vector<Bar> bars;  // ok && !kept
};

// The begin line of a request.
std::string begin_line(const BarService& service, const BarRequest& request);

// One request, in this order: permission, begin line, count, range, query,
// reply line, the reply's status, the answer. A refusal is reported; an
// answer that fails is reported and logged as "get_history_bardata -Error
// <message>", any failure on the way as "get_history_bardata -Exception
// <its text>", among them an answer whose "data" is no array. Of the bars,
// the first `count` are kept, and the first one even for a count of 0 (the
// count is tested after each bar is taken).
BarResult bar_history(const BarService& service, const BarRequest& request, BarCall& call);

// The plain reading of an answer: a JSON object whose "success" is false
// with a text "message", or whose "success" is true with an array "data" of
// which the first `limit` elements are objects holding every bar key, the
// text keys as texts or nulls and the numbers as JSON numbers or booleans (a
// volume within 64 bits, truncated toward zero). False for anything else, which
// the caller's side then reads the general way (the same values, and the
// interpreter's own failures).
struct PlainReply {
    bool success = false;
    std::string message;
    std::vector<Bar> bars;
};
bool read_plain_reply(std::string_view body, std::int64_t limit, PlainReply& out);

}  // namespace varnex::quote::bars
