#include "core/quote/equityfeed.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::quote {

void Equityfeed::start(client::Host& host) {
    host.open_log(kLogFile);
    std::bitset<256> heads;
    heads.set(wire::equity::kHeadReal);
    heads.set(wire::equity::kHeadReply);
    link_ = host.open_link("equityfeed_default_serverip", "equityfeed_default_serverport",
                           wire::equity::alive("API"), heads);
    enabled_ = host.permitted("auth_equityfeed");
    if (!enabled_) return;
    if (!link_->host()) {
        host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        return;
    }
    connect(host);
}

void Equityfeed::connect(client::Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

void Equityfeed::close(client::Host& host) {
    enabled_ = false;
    host.drop_settings();
    host.close_link();
    host.close_log();
}

}  // namespace varnex::quote
