#include "core/quote/abroadfeed.h"

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::quote {

void Abroadfeed::start(client::Host& host) {
    host.open_log(kLogFile);
    std::bitset<256> heads;
    heads.set(wire::quote::kFHeadReal);
    heads.set(wire::quote::kFHeadQuery);
    link_ = host.open_link("abroadfeed_default_serverip", "abroadfeed_default_serverport", wire::quote::alive("API"),
                           heads);
    enabled_ = host.permitted("auth_abroadfeed");
    if (!enabled_) return;
    if (!link_->host()) {
        host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        return;
    }
    host.open_webcaller("technicalanalysisclient", "technical_analysis_ip", "/Bar_fmarket");
    connect(host);
}

void Abroadfeed::connect(client::Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

void Abroadfeed::close(client::Host& host) {
    enabled_ = false;
    host.drop_settings();
    host.close_link();
    host.close_log();
}

}  // namespace varnex::quote
