/*
 * Turns the caller's registrations, queries and link events into frames, log lines and callbacks,
 * all through the Host passed to each call. A table supplies the texts and kinds, so one routine
 * runs every registration and unregistration; a query sends one frame and waits for its answer.
 * The registries tie the calls together: a registration records its id there, and a new connection
 * sends those ids again. Between calls only the throttle is kept here, which decides whether a
 * link failure is reported.
 */
#include "core/quote/homeclient.h"

#include <array>
#include <stdexcept>

#include "core/product/productid.h"
#include "core/util/messages.h"
#include "core/wire/frame.h"

namespace varnex::quote::home {

namespace {

struct OpInfo {
    bool registration;
    std::string_view label;           // begin label, also of the finished line
    std::string_view end_word;
    std::string_view failure_label;
    std::string_view failure_prefix;
    // Only the first `count` entries are used; kinds[0] is also the registry whose size is held
    // against the registration limit.
    std::array<Kind, 4> kinds;        // codes and registries, in order
    std::size_t count;
    bool index;                       // the caller gives the product kind
};

constexpr std::string_view kSubscribeFailed = "註冊發生失敗 ";
constexpr std::string_view kUnsubscribeFailed = "反註冊發生失敗 ";

constexpr std::array<Kind, 4> kTradeAndBook{Kind::i020, Kind::i080, Kind::i022, Kind::i082};
// Fills all four slots with one kind; such rows have count 1, so only the first slot is read.
constexpr std::array<Kind, 4> one(Kind k) { return {k, k, k, k}; }

// Indexed by the Operation value, so the rows must stand in the enum's order: subscribe_open is 4
// and takes the fifth row.
constexpr std::array<OpInfo, 10> kOps{{
    {true, "subscribe_tradebidoffer productid", " finished", "subscribe_tradebidoffer -Exception ",
     kSubscribeFailed, kTradeAndBook, 4, false},
    {false, "unsubscribe_tradebidoffer productid", " finished", "unsubscribe_tradebidoffer -Exception ",
     "反註冊發生錯誤 ", kTradeAndBook, 4, false},
    {true, "subscribe_highlow productid", " finished", "subscribe_highlow -Exception ", kSubscribeFailed,
     one(Kind::i021), 1, false},
    {false, "unsubscribe_highlow productid", " finished", "unsubscribe_highlow -Exception ", kUnsubscribeFailed,
     one(Kind::i021), 1, false},
    {true, "subscribe_open productid", " finished", "subscribe_open -Exception ", kSubscribeFailed,
     one(Kind::i023), 1, false},
    {false, "unsubscribe_open productid", " finished", "unsubscribe_open -Exception ", kUnsubscribeFailed,
     one(Kind::i023), 1, false},
    {true, "subscribe_indexdata kind", " fineshed", "subscribe_indexdata -Exception ", kSubscribeFailed,
     one(Kind::i060), 1, true},
    {false, "unsubscribe_indexdata kind", " fineshed", "unsubscribe__indexdata -Exception ", kUnsubscribeFailed,
     one(Kind::i060), 1, true},
    {true, "subscribe_settle productid", " finished", "subscribe_settle -Exception ", kSubscribeFailed,
     one(Kind::i072), 1, false},
    {false, "unsubscribe_settle productid", " finished", "unsubscribe_settle -Exception ", kUnsubscribeFailed,
     one(Kind::i072), 1, false},
}};

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// The product kind of an id, as a one-character text.
std::string product_kind_of(const Arg& id) { return std::string(1, product::product_kind(text_of(id))); }

bool has_x_code(std::span<const Kind> kinds) {
    for (Kind k : kinds)
        if (!info(k).xcode.empty()) return true;
    return false;
}

// The frame of kind `k` for one product: the X form when `x`, else the plain one.
std::string item_frame(Host& host, std::uint8_t head, Kind k, bool x, std::string_view productkind,
                       std::string_view id) {
    const std::string userid = host.userid();
    if (x) return wire::quote::xdata(userid, head, info(k).xcode, productkind, id);
    return wire::quote::data(userid, head, info(k).code, productkind, id);
}

}  // namespace

// The reference points into `arg`, which must outlive it.
const std::string& text_of(const Arg& arg) {
    if (!arg.text) throw std::invalid_argument(arg.failure);
    return *arg.text;
}

// Checks permission, then the limit, sends the frames and only then changes the registries.
// connected() is not asked: a link that cannot send shows as an exception from send. `kind_arg`
// may be null except for the index pair, whose log line reads it before the try.
Outcome Client::registration(Operation op, const Arg& id, const Arg* kind_arg, Host& host) {
    const OpInfo& o = kOps[static_cast<std::size_t>(op)];
    const std::span<const Kind> kinds(o.kinds.data(), o.count);
    const std::string line = o.index ? cat({o.label, kind_arg->shown, " index", id.shown}) : cat({o.label, id.shown});
    try {
        if (!host.enabled()) {
            host.report(messages::kNotAllowed);
            return {false, std::string(messages::kNotAllowed)};
        }
        host.log(line + " begin");
        // The size is compared before adding: with a limit of 3, two registered ids let a third
        // in, and three refuse the next, even one already registered. Unregistrations skip the
        // test.
        if (o.registration &&
            static_cast<std::int64_t>(host.registry_size(kinds[0])) >= host.max_reg_counts()) {
            host.report(messages::kProductLimit);
            return {false, std::string(messages::kProductLimit)};
        }
        const std::string productkind = o.index ? text_of(*kind_arg) : product_kind_of(id);
        const bool x = has_x_code(kinds) && is_x_product(text_of(id));
        const std::uint8_t head = o.registration ? wire::quote::kRegItem : wire::quote::kUnregItem;
        for (Kind k : kinds) {
            // For an X product a kind without an X code sends nothing, yet its registry is still
            // changed below.
            if (x && info(k).xcode.empty()) continue;
            host.send(item_frame(host, head, k, x, productkind, text_of(id)));
        }
        // Reached only when every send returned, so a failed send leaves the registries untouched,
        // though frames before it have gone out.
        for (Kind k : kinds) {
            if (o.registration)
                host.registry_add(k, id);
            else
                host.registry_remove(k, id);
        }
        host.log(line + std::string(o.end_word));
        return {true, ""};
    } catch (const std::exception& e) {
        // May rethrow, in which case nothing is reported or logged here and the exception reaches
        // the caller.
        const std::string text = host.failure_text(e);
        const std::string report = cat({o.failure_label, text});
        host.report(report);
        host.log(report);
        return {false, cat({o.failure_prefix, text})};
    }
}

void Client::getter_lines(const Getter& g, Host& host) {
    host.log(g.label);
    host.log(cat({g.label, " ", std::to_string(host.registry_size(g.kind))}));
}

Outcome Client::query(Kind k, const Arg& productid, double timeout, Host& host) {
    const KindInfo& ki = info(k);
    const std::string begin = cat({ki.label, " productid", productid.shown});
    try {
        // Fixed before anything else, so the time spent logging and building the frame counts
        // against the time-out. A negative or NaN `timeout` becomes 0, a deadline of now.
        const auto deadline = util::SteadyClock::now() +
                              std::chrono::duration_cast<util::SteadyClock::duration>(
                                  std::chrono::duration<double>(timeout > 0 ? timeout : 0));
        if (!host.enabled()) {
            host.report(messages::kNotAllowed);
            return {false, std::string(messages::kNotAllowed)};
        }
        host.log(begin + " begin");
        if (!host.connected()) {
            host.report(messages::kNotConnected);
            return {false, std::string(messages::kNotConnected)};
        }
        const std::string& id = text_of(productid);
        const std::string productkind(1, product::product_kind(id));
        const bool x = !ki.xcode.empty() && is_x_product(id);
        const std::string frame = item_frame(host, wire::quote::kHeadQuery, k, x, productkind, id);
        std::string shown;
        switch (host.ask(k, id, frame, deadline, shown)) {
            case Answer::Timeout:
                break;  // reported below, outside the guard
            case Answer::Interrupted:
                host.report(messages::kNotAllowed);
                return {false, std::string(messages::kNotAllowed)};
            case Answer::Empty:
                host.log(cat({begin, k == Kind::i020 ? " end response" : " response", shown}));
                return {false, std::string(kNoData)};
            case Answer::Record:
                host.log(cat({begin, k == Kind::i020 ? " end response" : " response", shown}));
                return {true, ""};
        }
    } catch (const std::exception& e) {
        const std::string text = host.failure_text(e);
        const std::string report = cat({ki.label, " -Exception ", text});
        host.report(report);
        host.log(report);
        return {false, text};
    }
    // Outside the try, so a failure of report or log here passes to the caller instead of becoming
    // a failure result.
    const std::string report = cat({ki.label, " -timeout"});
    host.report(report);
    host.log(report);
    return {false, std::string(kTimeout)};
}

// Restores the registrations on a new connection from the registries. The connecting frame goes
// first, then one frame per kind and id, and the caller's callback last; a failure on the way ends
// the rest, callback included.
void Client::connected(std::string_view msg, Host& host) {
    try {
        host.log(msg);
        throttle_.connected();
        host.send(wire::quote::connecting(host.userid()));
        for (Kind k : kKinds) {
            const bool has_x = !info(k).xcode.empty();
            for (const Arg& id : host.registry_items(k)) {
                const std::string productkind = product_kind_of(id);
                const bool x = has_x && is_x_product(text_of(id));
                host.send(item_frame(host, wire::quote::kRegItem, k, x, productkind, text_of(id)));
            }
        }
        host.call_connected();
    } catch (const std::exception& e) {
        const std::string text = host.failure_text(e);
        const std::string report = cat({"wirelink_on_connected -Exception ", text});
        host.report(report);
        host.log(report);
    }
}

// The throttle holds back only the report, not the log line or the callback. There is no guard, so
// an interval the settings cannot give throws before the callback runs.
void Client::disconnected(std::string_view msg, Host& host) {
    host.log(msg);
    if (throttle_.disconnected(host.interval_seconds())) host.report("disconnected");
    host.call_disconnected();
}

// The error is logged even when the throttle holds the report back.
void Client::link_error(std::string_view error, Host& host) {
    if (throttle_.error_reportable(host.interval_seconds()))
        host.report(cat({"wirelink_on_connected -Exception ", error}));
    host.log(error);
}

}  // namespace varnex::quote::home
