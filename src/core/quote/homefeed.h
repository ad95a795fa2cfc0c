// The domestic quote client: its set-up on the quote server's link and its
// shutdown, the registrations and unregistrations, the snapshot queries, and
// the link's connection events. (The stream grammar is core/quote/homedecoder.h,
// the chart-bar request core/quote/barhistory.h.)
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

#include "core/quote/feedclient.h"
#include "core/quote/homekinds.h"
#include "core/quote/snapshot.h"
#include "core/util/messages.h"
#include "core/util/waitqueue.h"

namespace varnex::link {
class Link;
}

namespace varnex::quote {

class HomefeedHost : public FeedHost {
public:
    virtual std::int64_t max_reg_counts() = 0;

    // Registries, by kind.
    virtual std::size_t registry_size(home::Kind k) = 0;
    virtual void registry_add(home::Kind k, const FeedArg& id) = 0;     // unless present
    virtual void registry_remove(home::Kind k, const FeedArg& id) = 0;  // when present
    virtual std::vector<FeedArg> registry_items(home::Kind k) = 0;      // a copy, in order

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

class Homefeed : public FeedClient {
public:
    static constexpr const char* kLogFile = "homefeed.txt";
    static constexpr std::string_view kUnknownServer = messages::kUnknownServer;
    static constexpr client::ServerChoice kServers{"homefeed_server_list", false, messages::kNotAllowed,
                                                   messages::kUnknownServer};

    Homefeed()
        : FeedClient("wirelink_on_connected -Exception ", client::FailureOrder::ReportFirst, wire::quote::connecting,
                     client::CallbackFailure::Text) {}

    // Closes a link and log of an earlier start, then makes the log and the
    // link; connects when domestic quotes are permitted and the settings name
    // a server.
    void start(HomefeedHost& host);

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
    void link_error(const std::string& error, HomefeedHost& host) { link_error_steps(error, host); }

};

}  // namespace varnex::quote
