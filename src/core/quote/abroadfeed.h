// The foreign quote client: its set-up on the foreign quote server's link and
// its shutdown, the registrations of contracts, the snapshot queries and the
// link's connection events. (The stream grammar is core/quote/abroaddecoder.h,
// the kinds core/quote/abroadkinds.h.)
//
// The steps are those of every quote client (core/quote/feedclient.h); what
// is foreign is here: a contract named by five texts (exchange, symbol,
// month, side, strike) in place of a product id, one registry of contracts,
// the catalogue check, and one request that answers every kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/quote/abroadkinds.h"
#include "core/quote/feedclient.h"

namespace varnex::quote {

// A contract as the caller names it, in the frames' order.
struct ContractArgs {
    FeedArg exchange, symbol, ym, cp, strike;
};

class AbroadfeedHost : public FeedHost {
public:
    virtual std::int64_t max_reg_counts() = 0;
    // The exchange and symbol are in the foreign catalogue; throws when the
    // catalogue cannot tell (an argument that is no text).
    virtual bool check_symbol(const FeedArg& exchange, const FeedArg& symbol) = 0;

    // The registry of contracts.
    virtual std::size_t registry_size() = 0;
    virtual void registry_add(const ContractArgs& c) = 0;     // unless present
    virtual void registry_remove(const ContractArgs& c) = 0;  // when present
    virtual std::vector<ContractArgs> registry_items() = 0;   // a copy, in order

    // Snapshot: drops what is pending and queued for `k`, sends `frame`, and
    // waits (until `deadline`) for the record of kind `k` of contract `c`,
    // passing over records of other contracts. On Record, `shown` is the
    // record's text form.
    virtual Answer ask(abroad::Kind k, const ContractArgs& c, const std::string& frame,
                       util::SteadyClock::time_point deadline, std::string& shown) = 0;
};

class Abroadfeed : public FeedClient {
public:
    static constexpr const char* kLogFile = "abroadfeed.txt";
    static constexpr client::ServerChoice kServers{"abroadfeed_server_list", true, messages::kNotAllowed,
                                                   messages::kUnknownServer};
    static constexpr std::string_view kNoProduct = "商品不存在";
    static constexpr std::string_view kNoPermission = "無此商品權限";

    Abroadfeed()
        : FeedClient(client::kMessageFailure, client::FailureOrder::LogFirst, wire::quote::connecting,
                     client::CallbackFailure::Object) {}

    // Closes a link and log of an earlier start, then makes the log and the
    // link; with foreign quotes permitted, the chart-bar client; connects
    // when the settings name a server. Catches nothing.
    void start(AbroadfeedHost& host);

    FeedOutcome subscribe(const ContractArgs& c, AbroadfeedHost& host);
    FeedOutcome unsubscribe(const ContractArgs& c, AbroadfeedHost& host);
    // The log lines of get_subscribe (the host hands out the registry).
    void getter_lines(AbroadfeedHost& host);
    // A snapshot query of kind `k`, waiting `timeout` seconds at most; on
    // success the host holds the record.
    FeedOutcome query(abroad::Kind k, const ContractArgs& c, double timeout, AbroadfeedHost& host);

    void link_connected(const std::string& msg, AbroadfeedHost& host);
    void link_error(const std::string& error, AbroadfeedHost& host) { link_error_steps(error, host); }
};

// " exchange<e> symbol<s> ym<y> cp<c> strike<k>": the contract in log lines.
std::string contract_line(const ContractArgs& c);

}  // namespace varnex::quote
