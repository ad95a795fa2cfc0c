// The domestic order client: its set-up on the order server's link, its rate
// limiter and HTTP client, the order session on the link, and its shutdown.
// Order entry, order changes, replies and fills go through the session and
// the order book (core/trade/homeentry.h, core/order/home.h).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/client/linkclient.h"
#include "core/trade/homeentry.h"

namespace varnex::link {
class Link;
}

namespace varnex::trade {

class Homedeal : public client::LinkClient {
public:
    static constexpr const char* kLogFile = "homedeal.txt";
    static constexpr long kWindowMs = 1000;  // the order rate limit counts per second

    // `book` is the client's order-message object, which outlives the client.
    explicit Homedeal(order::home::HomeOrderBook& book) noexcept : book_(book) {}

    // Makes the log, the link, the limiter and the HTTP client; connects when
    // domestic orders are permitted and the settings name a server. Catches
    // nothing. True when it started connecting (the working orders are then
    // reloaded).
    bool start(client::Host& host);

    order::home::HomeOrderBook& book() const noexcept { return book_; }
    // The order session on the current link (null before start).
    std::shared_ptr<homeentry::OrderSession> session() const {
        std::lock_guard g(session_mu_);
        return session_;
    }

private:
    order::home::HomeOrderBook& book_;
    mutable std::mutex session_mu_;
    std::shared_ptr<homeentry::OrderSession> session_;
};

}  // namespace varnex::trade
