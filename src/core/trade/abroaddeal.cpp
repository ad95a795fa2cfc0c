#include "core/trade/abroaddeal.h"

#include "core/wire/frame.h"

namespace varnex::trade {

void Abroaddeal::start(client::Host& host) {
    Setup s{kLogFile, "abroaddeal_default_serverip", "abroaddeal_default_serverport", "auth_abroaddeal",
            wire::service::alive(), {}};
    s.heads.set(wire::kHeadConnected);
    s.heads.set(wire::kHeadVipMsg);
    const bool permitted = open(host, s);
    host.open_limiter("abroaddeal_limit_counts", kWindowMs);
    host.open_webcaller("webcaller", "url", "");
    if (permitted && server_named(host)) connect(host);
}

}  // namespace varnex::trade
