// The stock, OTC and index quote client: set-up on the stock quote server's
// link and shutdown, the registrations of the four groups (listed stocks,
// OTC stocks, listed and OTC indices), the snapshot queries and the link's
// events. The stream grammar is core/quote/equitygrammar.h.
//
// The steps are those of every quote client (core/quote/feedclient.h); what
// is the stock stream's own is here: its log-on frame, registrations kept
// per group and code (equity::Registrations, so a reconnect registers every
// live one again, each group's kinds in turn), a registration that builds
// all its frames before it sends the first (a refused item sends nothing),
// and answers without an end mark (a query never ends empty).
#pragma once

#include <string>
#include <string_view>

#include "core/quote/equitygrammar.h"
#include "core/quote/feedclient.h"
#include "core/quote/snapshot.h"
#include "core/util/waitqueue.h"

namespace varnex::quote {

class EquityfeedHost : public FeedHost {
public:
    // The caller's flat list of codes.
    virtual void list_add(const FeedArg& code) = 0;     // unless present
    virtual void list_remove(const FeedArg& code) = 0;  // when present

    // Snapshot: drops what is queued for `k`'s queue, sends `frame`, and
    // waits (until `deadline`) for the answer of kind `k` about `item`; on
    // Record, `shown` is the record's text form.
    virtual Answer ask(equity::Kind k, std::string_view item, const std::string& frame,
                       util::SteadyClock::time_point deadline, std::string& shown) = 0;
};

class Equityfeed : public FeedClient {
public:
    static constexpr const char* kLogFile = "equityfeed.txt";
    static constexpr client::ServerChoice kServers{"equityfeed_server_list", true, messages::kNotAllowed,
                                                   messages::kUnknownServer};

    Equityfeed();

    // Closes a link and log of an earlier start, then makes the log and the
    // link; connects when stock quotes are permitted and the settings name a
    // server. Catches nothing.
    void start(EquityfeedHost& host);
    // As every quote client closes; the registrations are forgotten too.
    void close(EquityfeedHost& host);

    // A registration (`subscribe`) or unregistration of one item in `group`.
    FeedOutcome registration(equity::Group group, bool subscribe, const FeedArg& item, EquityfeedHost& host);
    // The log lines of get_subscribe (`listed`: the list's text form).
    void subscribe_lines(const std::string& listed, EquityfeedHost& host);
    // A snapshot query of kind `k`, waiting `timeout` seconds at most; on
    // success the host holds the record.
    FeedOutcome query(equity::Kind k, const FeedArg& item, double timeout, EquityfeedHost& host);

    // Link events (disconnect and keep-alive as every quote client's).
    void link_connected(const std::string& msg, EquityfeedHost& host);
    void link_error(const std::string& error, EquityfeedHost& host) { link_error_steps(error, host); }

    const equity::Registrations& registrations() const noexcept { return registrations_; }

private:
    equity::Registrations registrations_;
};

}  // namespace varnex::quote
