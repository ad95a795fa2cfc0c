/*
 * Brings the account client up and down through the host it is given. Starting opens the web
 * caller, log and limiter, then checks permission, address and connection in that order, stopping
 * at the first of the two settings checks that fails.
 */
#include "core/account/abroadledger.h"

namespace varnex::account {

namespace {
// Both account clients work on the one account service address of the settings.
constexpr const char* kBase = "abroadledger_default_serverip";
}  // namespace

void Abroadledger::start(client::Host& host) {
    host.open_webcaller("webcaller", kBase, kServicePath);
    host.open_log(kLogFile);
    enabled_ = host.permitted("auth_abroadledger");
    host.open_limiter("abroadledger_limit_counts", kWindowMs);
    // The log is already open here, so a refused start still needs close() to release it.
    if (!enabled_) {
        host.report(client::kNoConnection);
        return;
    }
    // From here on enabled_ stays true whatever happens: it records the permission, not a working
    // connection.
    if (host.setting_is_none(kBase)) {
        host.log(client::kNoConnection);
        host.report(client::kNoConnection);
        return;
    }
    auto [ok, result] = host.connect_test();
    if (ok) {
        host.notify("on_connected");
    } else {
        host.report("連線失敗");
        host.notify("on_disconnected");
    }
    // Reached after both outcomes of the test, so the log keeps the result text of failures too.
    host.log("connect server -" + host.setting_text(kBase) + " " + result);
}

void Abroadledger::close(client::Host& host) {
    enabled_ = false;
    host.close_log();
}

}  // namespace varnex::account
