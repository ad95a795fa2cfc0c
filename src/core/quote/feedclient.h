// What every quote client (domestic futures, foreign futures, stocks) does
// the same way, whatever its market: the caller's arguments, the host
// interface of the link and its frames, and the steps of registrations,
// snapshot queries and link events.
//
// A market's client (quote::Homefeed, quote::Abroadfeed, quote::Equityfeed)
// derives from FeedClient and gives what is its own as parameters: its
// log-on frame, the texts of each operation, its extra checks, the frames it
// sends and its re-registration walk. The steps keep their order here:
//
//   registration  permission, begin line, limit (subscriptions), the
//                 market's checks and frames, registry change, finished line;
//                 any failure: "<label> -Exception <text>" to on_error and the
//                 log, the result "<prefix><text>".
//   query         permission, begin line, connection, not on the link's
//                 receive thread, the market's checks, the request and the
//                 wait; a time-out "<label> -timeout", any failure
//                 "<label> -Exception <text>".
//   link events   connected: log, throttle, log-on frame, re-registration,
//                 on_connected; disconnected and error: the throttled reports.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/client/linkclient.h"
#include "core/quote/snapshot.h"
#include "core/util/messages.h"
#include "core/util/waitqueue.h"
#include "core/wire/frame.h"

namespace varnex::quote {

// An argument as the caller gave it.
struct FeedArg {
    std::string shown;               // its text form, for log lines
    std::optional<std::string> text; // the text itself (UTF-8), when it is a text
    std::string failure;             // why it cannot serve as a text, when it cannot
    const void* object = nullptr;    // the host's own value, for the registries
};

// The text of a text argument; std::invalid_argument with `failure` otherwise.
const std::string& text_of(const FeedArg& arg);

// Result of a registration or query: (true, "") or (false, the reason).
struct FeedOutcome {
    bool ok = false;
    std::string error;
};

inline std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// What a quote client needs of its host beyond client::LinkHost.
class FeedHost : public client::LinkHost {
public:
    // The link as the client's attribute holds it.
    virtual bool link_connected() = 0;
    // One whole frame on the link; throws when it cannot be sent.
    virtual void send(const std::string& frame) = 0;

    // Empties the pending records and the answer queues (waiting queries end
    // Interrupted) and gives every registry a new empty list.
    virtual void reset_kinds() = 0;
};

// The texts of one registration operation.
struct RegistrationTexts {
    std::string begin;                // the begin line without its last word
    std::string_view begin_word;      // " begin" or "begin"
    std::string_view end_word;        // " finished"
    std::string_view failure_label;   // "subscribe_tradebidoffer -Exception "
    std::string_view failure_prefix;  // of the result's text: "註冊發生失敗 "
};

// The texts of one snapshot query.
struct QueryTexts {
    std::string_view label;         // "query_tickdatatrade"
    std::string begin;              // the begin line without its last word
    std::string_view begin_word;    // " begin" or "begin"
    std::string_view response_word; // " response"
};

class FeedClient : public client::LinkClient {
public:
    static constexpr std::string_view kTimeout = "timeout";
    static constexpr std::string_view kNoData = "查無資料";
    // A query asked on the link's receive thread (from one of this client's
    // callbacks) would wait for the very thread that reads its answer.
    static constexpr std::string_view kOnReceiveThread =
        "a snapshot query cannot wait on this client's receive thread (in one of its callbacks), which reads its "
        "answer: ask from another thread";

    void link_alive(const std::string& msg, FeedHost& host) { host.log(msg); }

    // Switches the client off, ends the link (its threads with it), empties
    // pending records, answer queues and registries, drops the settings,
    // closes the log.
    void close(FeedHost& host);

protected:
    // The log-on frame of a user id, sent first on every connection.
    using Logon = std::string (*)(std::string_view userid);

    // `error_label` prefixes a link failure's report, `error_order` says
    // whether the failure is logged before or after it; `callback_failure`:
    // what on_error gets of a failing callback.
    FeedClient(std::string_view error_label, client::FailureOrder error_order, Logon logon,
               client::CallbackFailure callback_failure)
        : LinkClient(callback_failure), error_label_(error_label), error_order_(error_order), logon_(logon) {}

    // A start's first steps: closes a link and log of an earlier start (so a
    // repeated start never leaves a second link running or a log open), then
    // makes the log and the link; true when the client is permitted.
    bool reopen(FeedHost& host, const Setup& setup) {
        host.close_link();
        host.close_log();
        return open(host, setup);
    }

    // The link's error event, with this client's label and order of lines.
    void link_error_steps(const std::string& error, FeedHost& host) {
        LinkClient::link_error_steps(error, host, error_label_, error_order_);
    }

    // The connect event: the log-on frame, then `reregister()` sends every
    // registration again.
    template <class Reregister>
    void link_connected_steps(const std::string& msg, FeedHost& host, Reregister&& reregister) {
        LinkClient::link_connected_steps(msg, host, [&] {
            host.send(logon_(host.userid()));
            reregister();
        });
    }

    // A registration: `limit()` (subscriptions only, else null) gives the
    // registry's size and limit; `body()` runs the market's checks, sends
    // and changes the registry, and may return a refusal.
    template <class Limit, class Body>
    FeedOutcome registration_steps(const RegistrationTexts& t, FeedHost& host, Limit&& limit, Body&& body) {
        try {
            if (!enabled_) return refuse(host, messages::kNotAllowed);
            host.log(t.begin + std::string(t.begin_word));
            if (std::optional<std::pair<std::int64_t, std::int64_t>> l = limit(); l && l->first >= l->second)
                return refuse(host, messages::kProductLimit);
            if (std::optional<FeedOutcome> refused = body()) return *refused;
            host.log(t.begin + std::string(t.end_word));
            return {true, ""};
        } catch (const std::exception& e) {
            return {false, cat({t.failure_prefix, report_caught(host, t.failure_label, e)})};
        }
    }

    // A snapshot query waiting `timeout` seconds at most: `check()` may
    // refuse it (after the connection test); `ask(deadline, shown)` sends the
    // request and waits for the answer (on Record, `shown` is its text form).
    template <class Check, class Ask>
    FeedOutcome query_steps(const QueryTexts& t, double timeout, FeedHost& host, Check&& check, Ask&& ask) {
        try {
            const auto deadline = util::SteadyClock::now() +
                                  std::chrono::duration_cast<util::SteadyClock::duration>(
                                      std::chrono::duration<double>(timeout > 0 ? std::min(timeout, 1e9) : 0));
            if (!enabled_) return refuse(host, messages::kNotAllowed);
            host.log(t.begin + std::string(t.begin_word));
            if (!host.link_connected()) return refuse(host, messages::kNotConnected);
            if (on_receive_thread()) return refuse(host, kOnReceiveThread);
            if (std::optional<FeedOutcome> refused = check()) return *refused;
            std::string shown;
            switch (ask(deadline, shown)) {
                case Answer::Timeout:
                    break;  // reported below, outside the guard
                case Answer::Interrupted:
                    return refuse(host, messages::kNotAllowed);
                case Answer::Empty:
                    host.log(cat({t.begin, t.response_word, shown}));
                    return {false, std::string(kNoData)};
                case Answer::Record:
                    host.log(cat({t.begin, t.response_word, shown}));
                    return {true, ""};
            }
        } catch (const std::exception& e) {
            return {false, report_caught(host, cat({t.label, " -Exception "}), e)};
        }
        const std::string report = cat({t.label, " -timeout"});
        host.report(report);
        host.log(report);
        return {false, std::string(kTimeout)};
    }

private:
    static FeedOutcome refuse(FeedHost& host, std::string_view text) {
        host.report(std::string(text));
        return {false, std::string(text)};
    }
    // Reports and logs `label` + the failure's text; returns the text.
    static std::string report_caught(FeedHost& host, std::string_view label, const std::exception& e);

    std::string_view error_label_;
    client::FailureOrder error_order_;
    Logon logon_;
};

}  // namespace varnex::quote
