// The domestic quote client's operations on its quote link: registrations and
// unregistrations, the snapshot queries, and the link's connection events.
//
// `Client` runs every step of these operations, in their order, with their
// texts. What lives in the host's objects (the permission flag, the log, the
// caller's callbacks, the settings, the registries, the link, the answer
// queues) it reaches through `Host`, which the binding implements. A failure
// inside a host call is a C++ exception; `Host::failure_text` says whether a
// caught one is an ordinary failure (reported and turned into a failure
// result) or must reach the caller (it then rethrows).
//
// Frames go out whole through Host::send (the link's send lock), one frame
// per call, each built just before it is sent.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/feedthrottle.h"
#include "core/quote/homekinds.h"
#include "core/util/waitqueue.h"

namespace varnex::quote::home {

// An argument as the caller gave it.
struct Arg {
    std::string shown;               // its text form, for log lines
    std::optional<std::string> text; // the text itself (UTF-8), when it is a text
    std::string failure;             // why it cannot serve as a text, when it cannot
    const void* object = nullptr;    // the host's own value, for the registries
};

// The text of a text argument; an exception with `failure` otherwise.
const std::string& text_of(const Arg& arg);

// Result of a registration: (true, "") or (false, the reason).
struct Outcome {
    bool ok = false;
    std::string error;
};

// How a snapshot wait ended.
enum class Answer {
    Record,       // a record for the asked product (kept by the host)
    Empty,        // the answer ended without a record
    Timeout,      // nothing within the time-out
    Interrupted,  // the client closed meanwhile
};

class Host {
public:
    virtual ~Host() = default;

    virtual bool enabled() = 0;
    virtual bool connected() = 0;
    virtual void log(std::string_view line) = 0;
    // The caller's error callback with `text`; nothing when it is unset.
    virtual void report(std::string_view text) = 0;
    // The text of a caught failure; rethrows a failure that must pass.
    virtual std::string failure_text(const std::exception& e) = 0;

    // Settings (each throws when the settings cannot give it).
    virtual std::string userid() = 0;
    virtual std::int64_t max_reg_counts() = 0;
    virtual double interval_seconds() = 0;

    // One whole frame on the link; throws when it cannot be sent.
    virtual void send(const std::string& frame) = 0;

    // Registries.
    virtual std::size_t registry_size(Kind k) = 0;
    virtual void registry_add(Kind k, const Arg& id) = 0;     // unless present
    virtual void registry_remove(Kind k, const Arg& id) = 0;  // when present
    virtual std::vector<Arg> registry_items(Kind k) = 0;      // a copy, in order

    // The caller's on_connected / on_disonnected, through the callback guard.
    virtual void call_connected() = 0;
    virtual void call_disconnected() = 0;

    // Snapshot: drops what is queued for `k`, sends `frame`, and waits (until
    // `deadline`) for the answer of `productid`, passing over records of other
    // products. On Record and Empty, `shown` is the entry's text form.
    virtual Answer ask(Kind k, std::string_view productid, const std::string& frame,
                       util::SteadyClock::time_point deadline, std::string& shown) = 0;
};

// The registration and unregistration operations.
enum class Operation {
    subscribe_trade_bid_offer,
    unsubscribe_trade_bid_offer,
    subscribe_high_low,
    unsubscribe_high_low,
    subscribe_open,
    unsubscribe_open,
    subscribe_index_data,
    unsubscribe_index_data,
    subscribe_settle,
    unsubscribe_settle,
};

// The registry getters: their log label and registry.
struct Getter {
    std::string_view label;
    Kind kind;
};
inline constexpr Getter kGetTradeBidOffer{"get_subscribe_tradebidoffer", Kind::i020};
inline constexpr Getter kGetHighLow{"get_subscribe_highlow", Kind::i021};
inline constexpr Getter kGetIndexData{"get_subscribe_indexdata", Kind::i060};
inline constexpr Getter kGetOpen{"get_subscribe_open", Kind::i023};

inline constexpr std::string_view kNoData = "查無資料";
inline constexpr std::string_view kTimeout = "timeout";

class Client {
public:
    // A registration or unregistration of one product (`kind`: the caller's
    // product kind, for the index pair only).
    Outcome registration(Operation op, const Arg& id, const Arg* kind, Host& host);

    // The log lines of a registry getter (the host hands out the registry).
    void getter_lines(const Getter& g, Host& host);

    // A snapshot query of kind `k`; on success the host holds the record.
    // `timeout` in seconds.
    Outcome query(Kind k, const Arg& productid, double timeout, Host& host);

    // Link events.
    void connected(std::string_view msg, Host& host);
    void disconnected(std::string_view msg, Host& host);
    void link_error(std::string_view error, Host& host);
    void alive(std::string_view msg, Host& host) { host.log(msg); }

    DisconnectThrottle& throttle() noexcept { return throttle_; }

private:
    DisconnectThrottle throttle_;
};

}  // namespace varnex::quote::home
