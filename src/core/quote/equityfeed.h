// The stock, OTC and index quote client: its set-up on the quote server's
// link and its shutdown. (Subscriptions, the stream decoder and the snapshot
// queries build on the link and log kept here.)
#pragma once

#include "core/client/linkclient.h"

namespace varnex::quote {

class Equityfeed : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "equityfeed.txt";

    // Makes the log and the link; connects when stock quotes are permitted
    // and the settings name a server. Catches nothing.
    void start(client::Host& host);
};

}  // namespace varnex::quote
