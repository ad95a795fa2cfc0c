#include "core/trade/homedeal.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::trade {

bool Homedeal::start(client::Host& host) {
    Setup s{kLogFile, "homedeal_default_serverip", "homedeal_default_serverport", "auth_homedeal",
            wire::service::alive(), {}};
    s.heads.set(wire::kHeadConnected);
    s.heads.set(wire::kHeadVipMsg);
    const bool permitted = open(host, s);
    {
        std::lock_guard g(session_mu_);
        session_ = std::make_shared<homeentry::OrderSession>(book_, link_);
    }
    host.open_limiter("homedeal_limit_counts", kWindowMs);
    host.open_webcaller("webcaller", "url", "");
    if (!permitted || !server_named(host)) return false;
    connect(host);
    return true;
}

}  // namespace varnex::trade
