#include "core/account/ledger.h"

namespace varnex::account {

namespace {
// Both account clients work on the one account service address of the settings.
constexpr const char* kBase = "abroadledger_default_serverip";
}  // namespace

void Ledger::start(client::Host& host) {
    host.open_webcaller("webcaller", kBase, kServicePath);
    host.open_log(names_.log_file);
    enabled_ = host.permitted(names_.permission);
    host.open_limiter(names_.limit_setting, kWindowMs);
    if (!enabled_) {
        host.report(client::kNoConnection);
        return;
    }
    if (host.setting_is_none(kBase)) {
        if (names_.report_before_log) host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        if (!names_.report_before_log) host.report(client::kNoConnection);
        return;
    }
    auto [ok, result] = host.connect_test();
    if (ok) {
        host.notify("on_connected");
    } else {
        host.report("連線失敗");
        host.notify("on_disconnected");
    }
    host.log("connect server -" + host.setting_text(kBase) + " " + result);
}

void Ledger::close(client::Host& host) {
    enabled_ = false;
    host.close_log();
}

}  // namespace varnex::account
