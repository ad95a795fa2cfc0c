/*
 * Fetches historical price bars through a BarCall and turns the outcome, standard exceptions
 * included, into a BarResult. bar_history tests the count and then the time range, builds the
 * query, sends it and reads the answer in up to two stages. read_plain_reply parses the JSON
 * strictly and gives up on what it cannot represent; the call's own read_reply then takes over the
 * same answer. The order of the tests decides which refusal a caller sees.
 */
#include "core/quote/barhistory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/util/jsontape.h"
#include "core/util/messages.h"
#include "core/util/urlencode.h"

namespace varnex::quote::bars {

// Accepts ASCII digits only, so an empty text, a sign or a space is refused; leading zeros do no
// harm, as "007" reads as 7.
CountCheck check_count(std::string_view text) noexcept {
    if (text.empty()) return {kCountNotDigits};
    std::int64_t value = 0;
    bool over = false;
    for (char c : text) {
        if (c < '0' || c > '9') return {kCountNotDigits};
        // Past the limit the sum stops growing, so a long text cannot overflow it, but the scan
        // goes on: a letter after too many digits still gives kCountNotDigits, not
        // kCountOverLimit.
        if (!over) {
            value = value * 10 + (c - '0');
            over = value > kMaxBars;
        }
    }
    if (over) return {kCountOverLimit};
    return {std::nullopt, value};
}

std::optional<std::string_view> check_range(std::string_view interval, std::int64_t whole_days,
                                            double seconds) noexcept {
    // Only "D" is measured in whole days. Other intervals are measured in minutes with the
    // fraction kept, so 90 seconds count as 1.5; a span equal to its limit passes.
    if (interval == "D") {
        if (whole_days > kMaxDays) return kDaysOverLimit;
    } else if (seconds / 60.0 > kMaxMinutes) {
        return kMinutesOverLimit;
    }
    return std::nullopt;
}

std::string query_text(const BarService& service, std::string_view interval, std::int64_t ftime, std::int64_t time,
                       std::string_view productkind, std::string_view productid, std::string_view count) {
    using urlencode::encode_query_value;
    // The service's pieces go in as they are and the caller's texts are encoded, so a "&" in a
    // value cannot start another parameter.
    std::string q(service.interval);
    q += encode_query_value(interval);
    q += service.ftime;
    q += std::to_string(ftime);
    q += service.time;
    q += std::to_string(time);
    q += service.productkind;
    q += encode_query_value(productkind);
    q += service.productid;
    q += encode_query_value(productid);
    q += service.count;
    q += encode_query_value(count);
    return q;
}

std::string contract_product_id(std::span<const std::string> parts) {
    std::string id;
    for (const std::string& part : parts) {
        // A separator inside a part would make the id ambiguous: "A|B", "C" and "A", "B|C" would
        // both join to "A|B|C".
        if (part.find('|') != std::string::npos)
            throw std::invalid_argument("a contract field may not contain \"|\": " + part);
        // The address marks the first part, which a comparison of values could not do when parts
        // repeat; empty parts keep their place, so "A", "", "B" gives "A||B".
        if (&part != parts.data()) id += '|';
        id += part;
    }
    return id;
}

std::string begin_line(const BarService& service, const BarRequest& request) {
    std::string line = "get_history_bardata -begin interval:" + request.interval + ", startdate:" + request.startdate +
                       ", enddate:" + request.enddate + ", productkind:" + request.productkind;
    // The line is written before product_id compares the two sizes, so the loop must stop at the
    // shorter list.
    for (std::size_t i = 0; i < service.product_args.size() && i < request.product.size(); ++i) {
        line += ", ";
        line += service.product_args[i];
        line += ':';
        line += request.product[i];
    }
    line += service.count_label;
    line += request.count;
    return line;
}

namespace {

std::string product_id(const BarService& service, const BarRequest& request) {
    if (request.product.size() != service.product_args.size())
        throw std::invalid_argument("the product is named by " + std::to_string(service.product_args.size()) +
                                    " values, not " + std::to_string(request.product.size()));
    if (request.product.size() == 1) return request.product.front();
    return contract_product_id(request.product);
}

}  // namespace

BarResult bar_history(const BarService& service, const BarRequest& request, BarCall& call) {
    auto refuse = [&](std::string_view text) {
        call.report(std::string(text));
        return BarResult{false, false, std::string(text), {}};
    };
    // An answer that says no: reported and logged; the result's error is its message.
    auto answered_error = [&](const std::string& message) {
        const std::string text = "get_history_bardata -Error " + message;
        call.report(text);
        call.log(text);
    };
    try {
        if (!request.enabled) return refuse(messages::kNotAllowed);
        call.log(begin_line(service, request));
        const CountCheck checked = check_count(request.count);
        if (checked.refusal) return refuse(*checked.refusal);
        const BarSpan span = call.span();
        // The call decides whether the bars are daily; the empty text stands for the rest and
        // selects the minute limit.
        if (auto refusal = check_range(call.daily() ? "D" : "", span.whole_days, span.seconds))
            return refuse(*refusal);
        const BarTimes times = call.times();
        const std::string query = query_text(service, request.interval, times.start, times.end, request.productkind,
                                             product_id(service, request), request.count);
        const std::string shown = call.get(query);
        call.log("get_history_bardata -response " + shown);
        if (!call.reply_ok()) {
            answered_error(call.reply_error());
            // The second flag is true where the result carries no text or bars of its own.
            return BarResult{false, true, {}, {}};
        }
        // The count is tested after a bar is taken, so the first one is
        // always kept.
        const std::int64_t keep = std::max<std::int64_t>(checked.value, 1);
        PlainReply plain;
        const std::optional<std::string_view> body = call.reply_body();
        // False means the plain reader could not take the answer, not that the server said no;
        // read_reply then reads it under the same limit.
        if (body && read_plain_reply(*body, keep, plain)) {
            if (!plain.success) {
                answered_error(plain.message);
                return BarResult{false, false, std::move(plain.message), {}};
            }
            return BarResult{true, false, {}, std::move(plain.bars)};
        }
        const GeneralReading general = call.read_reply(keep);
        if (!general.success) {
            answered_error(general.message);
            return BarResult{false, true, {}, {}};
        }
        if (!general.data_array) throw std::runtime_error(std::string(kDataNotArray));
        return BarResult{true, true, {}, {}};
    } catch (const std::exception& e) {
        std::string desc = call.failure_text(e);
        const std::string text = "get_history_bardata -Exception " + desc;
        call.report(text);
        call.log(text);
        return BarResult{false, false, std::move(desc), {}};
    }
}

// ---- the plain reading of an answer ----------------------------------------------------

namespace {

using json::Kind;

// The truth of a value, as the interpreter's `if` sees the value its JSON
// reader makes (nullopt for an integer beyond 64 bits, left to that reader).
std::optional<bool> truth(const json::Node& n) {
    // An empty text, list or object is false and a filled one true, so a success given as the text
    // "false" counts as true.
    switch (n.kind) {
        case Kind::Null:
        case Kind::False: return false;
        case Kind::True: return true;
        case Kind::Int: return n.fits ? std::optional<bool>(n.i != 0) : std::nullopt;
        case Kind::Float: return n.d != 0;
        case Kind::String: return n.len != 0;
        case Kind::Object:
        case Kind::Array: return n.size != 0;
    }
    return std::nullopt;
}

// A bar's text field: a text, or none for null.
bool text_field(const json::Tape& t, const json::Node& n, std::optional<std::string>& out) {
    if (n.kind == Kind::Null) {
        out.reset();
        return true;
    }
    if (n.kind != Kind::String) return false;
    out.emplace(t.text(n));
    return true;
}

// A price: float() of a number or a boolean.
bool price_field(const json::Node& n, double& out) {
    switch (n.kind) {
        case Kind::True: out = 1; return true;
        case Kind::False: out = 0; return true;
        case Kind::Int:
            if (!n.fits) return false;
            out = static_cast<double>(n.i);
            return true;
        case Kind::Float: out = n.d; return true;
        default: return false;
    }
}

// A volume: int() of a number (a fraction truncated toward zero) or a boolean.
bool volume_field(const json::Node& n, std::int64_t& out) {
    switch (n.kind) {
        case Kind::True: out = 1; return true;
        case Kind::False: out = 0; return true;
        case Kind::Int:
            if (!n.fits) return false;
            out = n.i;
            return true;
        case Kind::Float:
            // Within ±2^63, so the truncated value fits.
            if (!(std::fabs(n.d) < 9223372036854775808.0)) return false;
            // NaN has been refused as well, since it fails the comparison above; 2.9 becomes 2 and
            // -2.9 becomes -2.
            out = static_cast<std::int64_t>(n.d);
            return true;
        default: return false;
    }
}

bool read_bar(const json::Tape& t, std::uint32_t at, Bar& bar) {
    if (t[at].kind != Kind::Object) return false;
    auto node = [&](std::string_view key) -> const json::Node* {
        // Index 0 is the root, which is no object's member, so it can mean that the key is absent.
        const std::uint32_t i = t.member(at, key);
        return i ? &t[i] : nullptr;
    };
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"productId", &bar.product_id}, {"productkind", &bar.product_kind}, {"date", &bar.date}, {"time", &bar.time}};
    for (const auto& [key, field] : texts) {
        const json::Node* n = node(key);
        // A missing key fails the bar, while a null text is kept as no value.
        if (!n || !text_field(t, *n, *field)) return false;
    }
    const std::pair<std::string_view, double*> prices[] = {
        {"open", &bar.open}, {"high", &bar.high}, {"low", &bar.low}, {"close", &bar.close}};
    for (const auto& [key, field] : prices) {
        const json::Node* n = node(key);
        if (!n || !price_field(*n, *field)) return false;
    }
    const json::Node* volume = node("volume");
    return volume && volume_field(*volume, bar.volume);
}

}  // namespace

// Returns true when the answer was understood, even when it says no: then success stays false and
// message is set. After false, out may hold part of the bars and must not be used.
bool read_plain_reply(std::string_view body, std::int64_t limit, PlainReply& out) {
    out = PlainReply{};
    json::Tape t;
    if (!t.read(body) || t[0].kind != Kind::Object) return false;
    const std::uint32_t success = t.member(0, "success");
    if (!success) return false;
    const std::optional<bool> said = truth(t[success]);
    if (!said) return false;
    if (!*said) {
        const std::uint32_t message = t.member(0, "message");
        if (!message || t[message].kind != Kind::String) return false;
        out.message = t.text(t[message]);
        return true;
    }
    const std::uint32_t data = t.member(0, "data");
    if (!data || t[data].kind != Kind::Array) return false;
    const json::Node& list = t[data];
    // A negative limit becomes 0 rather than a huge unsigned number. With 5 bars, a limit of 3
    // takes 3 and a limit of 10 takes 5.
    const std::uint64_t wanted = limit > 0 ? static_cast<std::uint64_t>(limit) : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(list.size, wanted));
    out.bars.resize(n);
    // The first bar's node follows the list's own; end is the index after a bar's last nested
    // node, so the step passes over its members. Bars after the first n are not read, so a missing
    // key there does not fail the answer.
    std::uint32_t at = data + 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!read_bar(t, at, out.bars[i])) return false;
        at = t[at].end;
    }
    // Set last, so an early return leaves success false.
    out.success = true;
    return true;
}

}  // namespace varnex::quote::bars
