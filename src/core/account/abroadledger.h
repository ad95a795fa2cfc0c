// The foreign account-query client: its HTTP client on the account service,
// log and rate limiter, the service's connect test at start, and its shutdown.
// (The queries build on what is kept here.)
#pragma once

#include <atomic>

#include "core/client/host.h"

namespace varnex::account {

class Abroadledger {
public:
    static constexpr const char* kLogFile = "abroadledger.txt";
    static constexpr const char* kServicePath = "/WS_GetJson";
    static constexpr long kWindowMs = 60000;  // the account query limit counts per minute

    // Makes the HTTP client, the log and the limiter, then tests the service
    // when account queries are permitted and the settings name it. Catches nothing.
    void start(client::Host& host);
    // Switches the client off and closes its log; the settings stay.
    void close(client::Host& host);

    bool enabled() const noexcept { return enabled_.load(); }
    void set_enabled(bool v) noexcept { enabled_ = v; }

private:
    std::atomic<bool> enabled_{false};
};

}  // namespace varnex::account
