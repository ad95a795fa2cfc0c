// The foreign quote client: its set-up on the quote server's link and its
// shutdown. (Subscriptions, the stream decoder, the snapshot queries and the
// chart bars build on the link and log kept here.)
#pragma once

#include "core/client/linkclient.h"

namespace varnex::quote {

class Abroadfeed : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "abroadfeed.txt";

    // Makes the log and the link; with foreign quotes permitted and a server
    // named, the chart-bar client, then connects. Catches nothing.
    void start(client::Host& host);
};

}  // namespace varnex::quote
