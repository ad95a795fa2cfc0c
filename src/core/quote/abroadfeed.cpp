#include "core/quote/abroadfeed.h"

#include "core/wire/frame.h"

namespace varnex::quote {

void Abroadfeed::start(client::Host& host) {
    Setup s{kLogFile, "abroadfeed_default_serverip", "abroadfeed_default_serverport", "auth_abroadfeed",
            wire::quote::alive("API"), {}};
    s.heads.set(wire::quote::kFHeadReal);
    s.heads.set(wire::quote::kFHeadQuery);
    if (!open(host, s) || !server_named(host)) return;
    host.open_webcaller("technicalanalysisclient", "technical_analysis_ip", "/Bar_fmarket");
    connect(host);
}

}  // namespace varnex::quote
