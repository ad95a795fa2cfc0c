// The stock, OTC and index quote client: set-up on the stock quote server's
// link and shutdown, the registrations of the four groups (listed stocks,
// OTC stocks, listed and OTC indices), the snapshot queries and the link's
// events. The stream grammar is core/quote/equitygrammar.h.
//
// `Equityfeed` runs every step in its order, with its texts; what lives in
// the host's objects (the log, the caller's callbacks, the settings, the
// caller's list of codes, the link, the answer queues) it reaches through
// `EquityfeedHost`. Registrations are kept here per group and code
// (equity::Registrations), so a reconnect registers every live one again.
// Frames go out whole through EquityfeedHost::send (the link's send lock);
// a call builds all its frames before it sends the first, so a refused item
// sends nothing.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/client/linkclient.h"
#include "core/quote/equitygrammar.h"
#include "core/quote/feedsteps.h"
#include "core/quote/snapshot.h"
#include "core/util/waitqueue.h"

namespace varnex::quote {

// An item code as the caller gave it.
struct ItemArg {
    std::string shown;                // its text form, for log lines
    std::optional<std::string> text;  // the text itself (UTF-8), when it is a text
    std::string failure;              // why it cannot serve as a text, when it cannot
    const void* object = nullptr;     // the host's own value, for the caller's list
};

class EquityfeedHost : public client::Host {
public:
    // The text of a caught failure; rethrows a failure that must pass.
    virtual std::string failure_text(const std::exception& e) = 0;

    virtual std::string userid() = 0;          // throws when the settings cannot give it
    virtual double interval_seconds() = 0;     // infinite when unknown: nothing is reported
    virtual bool link_connected() = 0;
    // One whole frame on the link; throws when it cannot be sent.
    virtual void send(const std::string& frame) = 0;

    // The caller's flat list of codes.
    virtual void list_add(const ItemArg& code) = 0;     // unless present
    virtual void list_remove(const ItemArg& code) = 0;  // when present
    // A new empty list; the answer queues emptied (waiting queries end Interrupted).
    virtual void reset_lists() = 0;

    // A caller's callback without arguments, through the callback guard.
    virtual void call_guarded(const char* callback) = 0;

    // Snapshot: drops what is queued for `k`'s queue, sends `frame`, and
    // waits (until `deadline`) for the answer of kind `k` about `item`; on
    // Record, `shown` is the record's text form.
    virtual Answer ask(equity::Kind k, std::string_view item, const std::string& frame,
                       util::SteadyClock::time_point deadline, std::string& shown) = 0;
};

class Equityfeed : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "equityfeed.txt";

    // Closes a link and log of an earlier start, then makes the log and the
    // link; connects when stock quotes are permitted and the settings name a
    // server. Catches nothing.
    void start(EquityfeedHost& host);
    // Switches the client off, ends the link (its threads with it), forgets
    // the registrations, gives the caller a new list, empties the answer
    // queues, drops the settings, closes the log. Catches nothing.
    void close(EquityfeedHost& host);

    // A registration (`subscribe`) or unregistration of one item in `group`.
    steps::Outcome registration(equity::Group group, bool subscribe, const ItemArg& item, EquityfeedHost& host);
    // The log lines of get_subscribe (`listed`: the list's text form).
    void subscribe_lines(const std::string& listed, EquityfeedHost& host);
    // A snapshot query of kind `k`, waiting `timeout` seconds at most; on
    // success the host holds the record.
    steps::Outcome query(equity::Kind k, const ItemArg& item, double timeout, EquityfeedHost& host);

    // Link events.
    void link_connected(const std::string& msg, EquityfeedHost& host);
    void link_disconnected(const std::string& msg, EquityfeedHost& host);
    void link_error(const std::string& error, EquityfeedHost& host);
    void link_alive(const std::string& msg, EquityfeedHost& host) { host.log(msg); }

    const equity::Registrations& registrations() const noexcept { return registrations_; }

private:
    equity::Registrations registrations_;
};

}  // namespace varnex::quote
