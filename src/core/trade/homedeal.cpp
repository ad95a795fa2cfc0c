#include "core/trade/homedeal.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::trade {

bool Homedeal::start(client::Host& host) {
    host.open_log(kLogFile);
    std::bitset<256> heads;
    heads.set(wire::kHeadConnected);
    heads.set(wire::kHeadVipMsg);
    link_ = host.open_link("homedeal_default_serverip", "homedeal_default_serverport", wire::service::alive(), heads);
    {
        std::lock_guard g(session_mu_);
        session_ = std::make_shared<homeentry::OrderSession>(book_, link_);
    }
    enabled_ = host.permitted("auth_homedeal");
    host.open_limiter("homedeal_limit_counts", kWindowMs);
    host.open_webcaller("webcaller", "url", "");
    if (!enabled_) return false;
    if (!link_->host()) {
        host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        return false;
    }
    connect(host);
    return true;
}

void Homedeal::connect(client::Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

void Homedeal::close(client::Host& host) {
    enabled_ = false;
    host.drop_settings();
    host.close_link();
    host.close_log();
}

}  // namespace varnex::trade
