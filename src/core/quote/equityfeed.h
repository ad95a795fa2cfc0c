// The stock, OTC and index quote client: its set-up on the quote server's link and its
// shutdown. (Subscriptions, the stream decoder and the snapshot queries build
// on the link and log kept here.)
#pragma once

#include <atomic>
#include <memory>

#include "core/client/host.h"

namespace varnex::link {
class Link;
}

namespace varnex::quote {

class Equityfeed {
public:
    static constexpr const char* kLogFile = "equityfeed.txt";

    // Makes the log and the link; connects when stock quotes are permitted
    // and the settings name a server. Catches nothing.
    void start(client::Host& host);
    // Asks the link to connect (when permitted); returns at once.
    void connect(client::Host& host);
    // Switches the client off, drops the settings, closes link and log.
    void close(client::Host& host);

    bool enabled() const noexcept { return enabled_.load(); }
    void set_enabled(bool v) noexcept { enabled_ = v; }
    // A connection event of the link (its text): written to the log.
    void link_event(client::Host& host, const std::string& text) { host.log(text); }
    const std::shared_ptr<link::Link>& link() const noexcept { return link_; }

private:
    std::atomic<bool> enabled_{false};
    std::shared_ptr<link::Link> link_;
};

}  // namespace varnex::quote
