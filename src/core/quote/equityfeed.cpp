#include "core/quote/equityfeed.h"

#include "core/wire/frame.h"

namespace varnex::quote {

void Equityfeed::start(client::Host& host) {
    Setup s{kLogFile, "equityfeed_default_serverip", "equityfeed_default_serverport", "auth_equityfeed",
            wire::equity::alive("API"), {}};
    s.heads.set(wire::equity::kHeadReal);
    s.heads.set(wire::equity::kHeadReply);
    if (open(host, s) && server_named(host)) connect(host);
}

}  // namespace varnex::quote
