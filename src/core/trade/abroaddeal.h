// The foreign order client: its set-up on the order server's link, its rate
// limiter and HTTP client, and its shutdown. (The session handshake, order
// entry, replies and fills build on the link, log and limiter kept here.)
#pragma once

#include "core/client/linkclient.h"

namespace varnex::trade {

class Abroaddeal : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "abroaddeal.txt";
    static constexpr long kWindowMs = 1000;  // the order rate limit counts per second

    // Makes the log, the link, the limiter and the HTTP client; connects when
    // foreign orders are permitted and the settings name a server. Catches nothing.
    void start(client::Host& host);
};

}  // namespace varnex::trade
