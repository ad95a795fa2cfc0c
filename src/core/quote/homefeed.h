// The domestic quote client: its set-up on the quote server's link and its
// shutdown, the registrations and unregistrations, the snapshot queries, and
// the link's connection events. (The stream grammar is core/quote/homedecoder.h,
// the chart-bar limits core/quote/barhistory.h.)
//
// `Homefeed` runs every step of these operations, in their order, with their
// texts. What lives in the host's objects (the log, the caller's callbacks,
// the settings, the registries, the link, the answer queues) it reaches
// through `HomefeedHost`. A failure inside a host call is a C++ exception;
// `HomefeedHost::failure_text` says whether a caught one is an ordinary
// failure (reported and turned into a failure result) or must reach the
// caller (it then rethrows). Set-up and shutdown catch nothing.
//
// Frames go out whole through HomefeedHost::send (the link's send lock), one
// frame per call, each built just before it is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/linkclient.h"
#include "core/quote/homekinds.h"
#include "core/quote/snapshot.h"
#include "core/util/messages.h"
#include "core/util/waitqueue.h"

namespace varnex::link {
class Link;
}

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


class HomefeedHost : public client::Host {
public:
    // The text of a caught failure; rethrows a failure that must pass.
    virtual std::string failure_text(const std::exception& e) = 0;

    // Settings (each throws when the settings cannot give it).
    virtual std::string userid() = 0;
    virtual std::int64_t max_reg_counts() = 0;
    virtual double interval_seconds() = 0;  // infinite when unknown: nothing is reported

    // The link as the client's attribute holds it.
    virtual bool link_connected() = 0;
    // One whole frame on the link; throws when it cannot be sent.
    virtual void send(const std::string& frame) = 0;

    // Registries, by kind.
    virtual std::size_t registry_size(home::Kind k) = 0;
    virtual void registry_add(home::Kind k, const FeedArg& id) = 0;     // unless present
    virtual void registry_remove(home::Kind k, const FeedArg& id) = 0;  // when present
    virtual std::vector<FeedArg> registry_items(home::Kind k) = 0;      // a copy, in order
    // Empties the pending records and the answer queues (waiting queries end
    // Interrupted) and gives every registry a new empty list.
    virtual void reset_kinds() = 0;

    // A caller's callback without arguments, through the callback guard (a
    // failure of it goes to on_error as its text).
    virtual void call_guarded(const char* callback) = 0;

    // Snapshot: drops what is pending and queued for `k`, sends `frame`, and
    // waits (until `deadline`) for the answer of `productid`, passing over
    // records of other products. On Record and Empty, `shown` is the entry's
    // text form.
    virtual Answer ask(home::Kind k, std::string_view productid, const std::string& frame,
                       util::SteadyClock::time_point deadline, std::string& shown) = 0;
};

// The registration and unregistration operations.
enum class Registration {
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
struct RegistryGetter {
    std::string_view label;
    home::Kind kind;
};
inline constexpr RegistryGetter kGetTradeBidOffer{"get_subscribe_tradebidoffer", home::Kind::i020};
inline constexpr RegistryGetter kGetHighLow{"get_subscribe_highlow", home::Kind::i021};
inline constexpr RegistryGetter kGetIndexData{"get_subscribe_indexdata", home::Kind::i060};
inline constexpr RegistryGetter kGetOpen{"get_subscribe_open", home::Kind::i023};

class Homefeed : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "homefeed.txt";
    static constexpr std::string_view kNoData = "查無資料";
    static constexpr std::string_view kTimeout = "timeout";
    static constexpr std::string_view kUnknownServer = messages::kUnknownServer;

    // Closes a link and log of an earlier start, then makes the log and the
    // link; connects when domestic quotes are permitted and the settings name
    // a server.
    void start(HomefeedHost& host);
    // Switches the client off, ends the link (its threads with it), empties
    // pending records, answer queues and registries, drops the settings,
    // closes the log.
    void close(HomefeedHost& host);

    // A registration or unregistration of one product (`kind`: the caller's
    // product kind, for the index pair only).
    FeedOutcome registration(Registration op, const FeedArg& id, const FeedArg* kind, HomefeedHost& host);
    // The log lines of a registry getter (the host hands out the registry).
    void getter_lines(const RegistryGetter& g, HomefeedHost& host);
    // A snapshot query of kind `k`, waiting `timeout` seconds at most; on
    // success the host holds the record.
    FeedOutcome query(home::Kind k, const FeedArg& productid, double timeout, HomefeedHost& host);

    // Link events.
    void link_connected(const std::string& msg, HomefeedHost& host);
    void link_disconnected(const std::string& msg, HomefeedHost& host);
    void link_error(const std::string& error, HomefeedHost& host);
    void link_alive(const std::string& msg, HomefeedHost& host) { host.log(msg); }

};

}  // namespace varnex::quote
