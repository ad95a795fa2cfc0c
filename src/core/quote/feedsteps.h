// Steps that every quote client on a server link takes the same way, over
// its own host (any host with the members each step names): the link's
// connect, disconnect and error events, and the frame of a snapshot query's
// outcome. What differs between the clients (their texts, what they send
// after the log-on, how a query asks) is a parameter.
#pragma once

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/client/linkclient.h"
#include "core/quote/snapshot.h"
#include "core/util/messages.h"
#include "core/util/waitqueue.h"

namespace varnex::quote::steps {

inline std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// Result of a registration or query: (true, "") or (false, the reason).
struct Outcome {
    bool ok = false;
    std::string error;
};

// A connection: the event to the log, the throttle told, then `after` (the
// log-on and the registrations), then the caller's on_connected. A failure
// ends the steps and is reported and logged with "wirelink_on_connected
// -Exception ". Host: log, failure_text, report, call_guarded.
template <class Host, class After>
void link_connected(client::LinkClient& c, Host& host, const std::string& msg, After after) {
    try {
        host.log(msg);
        c.throttle().connected();
        after();
        host.call_guarded("on_connected");
    } catch (const std::exception& e) {
        const std::string report = cat({"wirelink_on_connected -Exception ", host.failure_text(e)});
        host.report(report);
        host.log(report);
    }
}

// An outage: the event to the log, "disconnected" at the throttle's pace,
// the caller's on_disonnected every time. Host: log, report,
// interval_seconds, call_guarded.
template <class Host>
void link_disconnected(client::LinkClient& c, Host& host, const std::string& msg) {
    host.log(msg);
    if (c.throttle().disconnected(host.interval_seconds())) host.report("disconnected");
    host.call_guarded("on_disonnected");
}

// A link failure: reported behind `prefix` at the throttle's pace, logged.
template <class Host>
void link_error(client::LinkClient& c, Host& host, const std::string& error, std::string_view prefix) {
    if (c.throttle().error_reportable(host.interval_seconds())) host.report(cat({prefix, error}));
    host.log(error);
}

// The texts of one snapshot query.
struct QueryTexts {
    std::string begin;              // the begin line's head, the item behind it
    std::string_view response;      // between the begin head and the record's text form
    std::string_view label;         // before " -timeout" and " -Exception "
};

// A deadline `timeout` seconds from now (none left for a non-positive one).
inline util::SteadyClock::time_point deadline_in(double timeout) {
    return util::SteadyClock::now() + std::chrono::duration_cast<util::SteadyClock::duration>(
                                          std::chrono::duration<double>(timeout > 0 ? std::min(timeout, 1e9) : 0));
}

// One snapshot query: permission, begin line, connection, then `ask(deadline,
// shown)` (sends and waits; gives the Answer and the record's text form), the
// answer line, and the time-out or failure reports. A query whose answer
// ends without a record fails with `no_data`. Host: log, report,
// failure_text, link_connected.
template <class Host, class Ask>
Outcome query(const client::LinkClient& c, Host& host, const QueryTexts& t, double timeout, std::string_view no_data,
              Ask ask) {
    try {
        const auto deadline = deadline_in(timeout);
        if (!c.enabled()) {
            host.report(std::string(messages::kNotAllowed));
            return {false, std::string(messages::kNotAllowed)};
        }
        host.log(t.begin + " begin");
        if (!host.link_connected()) {
            host.report(std::string(messages::kNotConnected));
            return {false, std::string(messages::kNotConnected)};
        }
        std::string shown;
        switch (ask(deadline, shown)) {
            case Answer::Timeout:
                break;  // reported below, outside the guard
            case Answer::Interrupted:
                host.report(std::string(messages::kNotAllowed));
                return {false, std::string(messages::kNotAllowed)};
            case Answer::Empty:
                host.log(cat({t.begin, t.response, shown}));
                return {false, std::string(no_data)};
            case Answer::Record:
                host.log(cat({t.begin, t.response, shown}));
                return {true, ""};
        }
    } catch (const std::exception& e) {
        const std::string text = host.failure_text(e);
        const std::string report = cat({t.label, " -Exception ", text});
        host.report(report);
        host.log(report);
        return {false, text};
    }
    const std::string report = cat({t.label, " -timeout"});
    host.report(report);
    host.log(report);
    return {false, "timeout"};
}

}  // namespace varnex::quote::steps
