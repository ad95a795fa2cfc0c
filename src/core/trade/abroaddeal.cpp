#include "core/trade/abroaddeal.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::trade {

void Abroaddeal::start(client::Host& host) {
    host.open_log(kLogFile);
    std::bitset<256> heads;
    heads.set(wire::kHeadConnected);
    heads.set(wire::kHeadVipMsg);
    link_ = host.open_link("abroaddeal_default_serverip", "abroaddeal_default_serverport", wire::service::alive(),
                           heads);
    enabled_ = host.permitted("auth_abroaddeal");
    host.open_limiter("abroaddeal_limit_counts", kWindowMs);
    host.open_webcaller("webcaller", "url", "");
    if (!enabled_) return;
    if (!link_->host()) {
        host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        return;
    }
    connect(host);
}

void Abroaddeal::connect(client::Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

void Abroaddeal::close(client::Host& host) {
    enabled_ = false;
    host.drop_settings();
    host.close_link();
    host.close_log();
}

}  // namespace varnex::trade
