// The order session on an order client's link, over any market's order book.
//
// A session counts as open once the server has answered the session-opening
// frame and every account's report subscription has gone out on that
// connection. Requests go out only on an open session, each frame whole.
// The session also keeps the requests it wrote that have had no answer yet,
// per connection: when that connection fails, their fate is unknown, and the
// client tells the caller so (nothing is resent by itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/order/book.h"

namespace varnex::link {
class Link;
class Socket;
}  // namespace varnex::link

namespace varnex::trade {

// One account's report subscription: company 0x01 actno 0x01 0x01 "*".
// Throws std::invalid_argument for a value holding 0x01 or the END byte.
std::string account_body(std::string_view company, std::string_view actno);

// ---- frames from the order server (both markets frame them alike) ----------------

// The begin-sequence of the session answer (head 0x02): the first five bytes
// of the header's seq; std::invalid_argument when they are not UTF-8.
std::string_view session_begin(std::span<const std::uint8_t> frame);
// Refuses (std::invalid_argument) a business frame whose header fields that
// the dispatch reads as text (seq, function, return code, encode flag) are
// not UTF-8, or a frame shorter than its header and END byte.
void check_business_header(std::span<const std::uint8_t> frame);
// The body fields of a business frame (restored when its encode flag is "1",
// decoded from CP950), as the dispatch logs them.
std::vector<std::string> business_fields(std::span<const std::uint8_t> frame);

struct AccountKey {
    std::string company, actno;
};

class OrderSession {
public:
    OrderSession(order::OrderBook& book, std::shared_ptr<link::Link> link) noexcept
        : book_(book), link_(std::move(link)) {}

    const std::shared_ptr<link::Link>& link() const noexcept { return link_; }
    order::OrderBook& book() const noexcept { return book_; }

    // A new connection: the session is closed until the server answers the
    // session-opening frame, which this writes (throws link::SendError).
    void open(std::string_view userid);
    // The server's answer (head 0x02), with the begin-sequence it gave: the
    // book takes the begin-sequence, then one "SU1" frame per account goes
    // out, in order. The session opens only when every frame has gone out.
    void answered(std::string_view begin, std::span<const AccountKey> accounts);
    // The link is up and its current connection carries an open session.
    bool ready() const;

    // A request, numbered and recorded, with the connection it must go out on.
    struct Numbered {
        order::OrderBook::Sent sent;
        std::shared_ptr<link::Socket> socket;
        // The request's fields (the caller's, alive until write()): a new
        // order's record is filled from them as its frame is written.
        std::span<const order::Value> request;
    };
    // Numbers and records `request` (checks first; throws as the book's send).
    // The plain frame is not kept: the frame restores it (rotation::shift_right).
    Numbered number(std::span<const order::Value> request);
    // Writes the frame whole on the session's connection. A frame that cannot
    // be written leaves no trace on the order state (the request is taken
    // back) and throws link::SendError. A written request stays open until
    // an answer names its number.
    void write(const Numbered& n);
    // Monotonic time (steady clock, nanoseconds) at which the last request's
    // last byte was written; 0 before the first.
    std::int64_t last_write_ns() const noexcept { return last_write_ns_.load(std::memory_order_relaxed); }

    // Takes a numbered request back (a failure between number and write).
    void revert(const Numbered& n) { book_.revert(n.sent.undo); }

    // An answer (reply, fill or error answer) named the request number `seq`.
    void request_answered(std::string_view seq);
    // The requests written on a connection that is no longer the link's
    // live one (or on any, while the link is down) and that had no answer, in
    // the order they were written; each is handed out once.
    std::vector<std::string> take_unanswered();

private:
    order::OrderBook& book_;
    const std::shared_ptr<link::Link> link_;
    mutable std::mutex mu_;
    std::shared_ptr<link::Socket> open_on_;  // the connection whose session is open
    std::atomic<std::int64_t> last_write_ns_{0};

    // The requests of one connection's session: a flag per counter value
    // (request numbers run begin-sequence + counter), set while the request
    // written has no answer. Marking costs no allocation on the way to the wire.
    struct Window {
        std::shared_ptr<link::Socket> socket;
        std::string begin;
        std::vector<std::uint8_t> open;  // by counter value - 1
    };
    // The counter value of `seq` in `w`, or 0 when `seq` is not one of its numbers.
    static std::size_t serial_in(const Window& w, std::string_view seq) noexcept;
    std::mutex open_mu_;
    std::vector<Window> windows_;  // oldest first
};

}  // namespace varnex::trade
