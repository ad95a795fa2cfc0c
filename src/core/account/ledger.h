// The account-query clients (domestic and foreign): their HTTP client on the
// account service, log and rate limiter, the service's connect test at start,
// and their shutdown. The two markets differ only in the names below and in
// the order of the report and the log line when no service is set.
// (The queries build on what is kept here.)
#pragma once

#include <atomic>

#include "core/client/host.h"

namespace varnex::account {

struct LedgerNames {
    const char* log_file;          // "homeledger.txt"
    const char* permission;        // "auth_homeledger"
    const char* limit_setting;     // "homeledger_limit_counts"
    bool report_before_log;        // no service set: report first, then log
};

inline constexpr LedgerNames kHomeNames{"homeledger.txt", "auth_homeledger", "homeledger_limit_counts", true};
inline constexpr LedgerNames kAbroadNames{"abroadledger.txt", "auth_abroadledger", "abroadledger_limit_counts",
                                          false};

class Ledger {
public:
    static constexpr const char* kServicePath = "/WS_GetJson";
    static constexpr long kWindowMs = 60000;  // the account query limit counts per minute

    explicit Ledger(const LedgerNames& names) : names_(names) {}

    // Makes the HTTP client, the log and the limiter, then tests the service
    // when account queries are permitted and the settings name it. Catches nothing.
    void start(client::Host& host);
    // Switches the client off and closes its log; the settings stay.
    void close(client::Host& host);

    bool enabled() const noexcept { return enabled_.load(); }
    void set_enabled(bool v) noexcept { enabled_ = v; }

private:
    const LedgerNames& names_;
    std::atomic<bool> enabled_{false};
};

struct Homeledger : Ledger {
    Homeledger() : Ledger(kHomeNames) {}
};
struct Abroadledger : Ledger {
    Abroadledger() : Ledger(kAbroadNames) {}
};

}  // namespace varnex::account
