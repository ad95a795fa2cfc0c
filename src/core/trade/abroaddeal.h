// The foreign order client: its set-up on the order server's link, its rate
// limiter and HTTP client, and its shutdown. (The session handshake, order
// entry, replies and fills build on the link, log and limiter kept here.)
#pragma once

#include <atomic>
#include <memory>

#include "core/client/host.h"

namespace varnex::link {
class Link;
}

namespace varnex::trade {

class Abroaddeal {
public:
    static constexpr const char* kLogFile = "abroaddeal.txt";
    static constexpr long kWindowMs = 1000;  // the order rate limit counts per second

    // Makes the log, the link, the limiter and the HTTP client; connects when
    // foreign orders are permitted and the settings name a server. Catches nothing.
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

}  // namespace varnex::trade
