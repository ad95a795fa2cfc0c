#include "core/quote/homefeed.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::quote {

void Homefeed::start(client::Host& host) {
    host.open_log(kLogFile);
    std::bitset<256> heads;
    heads.set(wire::quote::kHeadReal);
    heads.set(wire::quote::kHeadQuery);
    link_ = host.open_link("homefeed_default_serverip", "homefeed_default_serverport", wire::quote::alive("API"),
                           heads);
    enabled_ = host.permitted("auth_homefeed");
    if (!enabled_) return;
    if (!link_->host()) {
        host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        return;
    }
    host.open_webcaller("technicalanalysisclient", "technical_analysis_ip", "/Bar");
    connect(host);
}

void Homefeed::connect(client::Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

void Homefeed::close(client::Host& host) {
    enabled_ = false;
    host.drop_settings();
    host.close_link();
    host.close_log();
}

}  // namespace varnex::quote
