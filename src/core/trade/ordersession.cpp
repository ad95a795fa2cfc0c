/*
 * Runs the order session over a link's current socket and keeps track of which sent requests still
 * lack an answer. open() asks for a session and answered() completes it, opening a window of
 * request numbers tied to that socket. A request then goes through number() and write(), which
 * marks it open in the window until request_answered() clears it or take_unanswered() reports it.
 * Two mutexes, never held together here, guard the state: mu_ the socket the session is open on,
 * open_mu_ the windows. The free functions check and split received frames and build the account
 * message's body.
 */
#include "core/trade/ordersession.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "core/link/link.h"
#include "core/order/fieldops.h"
#include "core/util/rotation.h"
#include "core/util/utf8.h"
#include "core/wire/frame.h"

namespace varnex::trade {

namespace {

// The view borrows the string, so a temporary may be passed only within the expression that uses
// the bytes.
std::span<const std::uint8_t> bytes_of(const std::string& s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- frames from the order server ----------------------------------------------

std::string_view session_begin(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kHeaderLength) throw std::out_of_range("session frame shorter than its header");
    const std::string_view begin(reinterpret_cast<const char*>(frame.data()) + 10, 5);
    if (!utf8::valid(begin)) throw std::invalid_argument("the session frame's sequence is not UTF-8");
    return begin;
}

// Throws on the first field, in frame order, that is not UTF-8; bytes 23 to 25 lie outside the
// listed fields and are not checked.
void check_business_header(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kMinFrame) throw std::out_of_range("order frame shorter than its header");
    const std::string_view h(reinterpret_cast<const char*>(frame.data()), wire::kHeaderLength);
    struct Field {
        const char* name;
        std::size_t at, len;
    };
    static constexpr Field fields[] = {{"seq", 10, 10}, {"function", 20, 3}, {"returnCode", 26, 7}, {"encode", 33, 1}};
    for (const Field& f : fields)
        if (!utf8::valid(h.substr(f.at, f.len)))
            throw std::invalid_argument(std::string("'utf-8' codec can't decode the header's ") + f.name);
}

// A short frame gives an empty list, not an exception. The size check must come first: it covers
// the read of byte 33 and keeps the body length below from wrapping around.
std::vector<std::string> business_fields(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kMinFrame) return {};
    std::string raw(reinterpret_cast<const char*>(frame.data()), frame.size());
    // A '1' in byte 33 marks a rotated body, which is turned back before it is split.
    if (raw[33] == '1') raw = rotation::shift_right(wire::kHeaderLength, raw);
    return order::split_body(std::string_view(raw).substr(wire::kHeaderLength, raw.size() - wire::kMinFrame)).fields;
}

std::string account_body(std::string_view company, std::string_view actno) {
    wire::check_body_text("company", company, wire::kEnd);
    wire::check_body_text("actno", actno, wire::kEnd);
    std::string body;
    body.reserve(company.size() + actno.size() + 4);
    body.append(company);
    body.push_back('\x01');
    body.append(actno);
    body.append("\x01\x01*");
    return body;
}

void OrderSession::open(std::string_view userid) {
    std::shared_ptr<link::Socket> socket = link_->socket();
    {
        std::lock_guard g(mu_);
        // Cleared before the request goes out, so ready() stays false until answered() has
        // finished.
        open_on_.reset();
    }
    link_->send(socket, bytes_of(wire::service::connecting(userid)));
}

void OrderSession::answered(std::string_view begin, std::span<const AccountKey> accounts) {
    std::shared_ptr<link::Socket> socket = link_->socket();
    {
        std::lock_guard g(mu_);
        open_on_.reset();
    }
    book_.set_beginseq(begin);
    {
        std::lock_guard g(open_mu_);
        // The window holds a shared_ptr to its socket, so the address cannot be reused by a later
        // connection while the window exists and comparing pointers tells connections apart.
        windows_.push_back(Window{socket, book_.beginseq(), {}});
    }
    for (const AccountKey& a : accounts) {
        const std::string body = account_body(a.company, a.actno);
        const std::string seq = book_.getseq();
        link_->send(socket, bytes_of(wire::service::msg("SU1", seq, body).first));
    }
    std::lock_guard g(mu_);
    // Set last: if an account message fails to send, the exception leaves the session closed.
    // Until here number() hands out a null socket, which write() refuses.
    open_on_ = std::move(socket);
}

bool OrderSession::ready() const {
    std::shared_ptr<link::Socket> current = link_->socket();
    std::lock_guard g(mu_);
    return open_on_ && open_on_ == current && !open_on_->closed() && link_->connected();
}

// The socket is fixed here, before the number is drawn, so a reconnect before write() cannot move
// the request onto the new connection.
OrderSession::Numbered OrderSession::number(std::span<const order::Value> request) {
    std::shared_ptr<link::Socket> socket;
    {
        std::lock_guard g(mu_);
        socket = open_on_;
    }
    // Made in place: the request's frame and undo record are not moved again.
    return Numbered{book_.send(request, {.keep_plain = false, .defer_record = true}), std::move(socket), request};
}

void OrderSession::write(const Numbered& n) {
    try {
        if (!n.socket) throw link::SendError(ENOTCONN, "the order session is not open");
        // Open before the frame goes out: its answer may come before send() returns.
        {
            std::lock_guard g(open_mu_);
            for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
                if (w->socket != n.socket) continue;
                if (const std::size_t k = serial_in(*w, n.sent.seq)) {
                    // Grows at least twofold, so rising counters seldom reallocate: with 4 slots,
                    // counter 5 makes 8. Counter k lives in slot k - 1.
                    if (w->open.size() < k) w->open.resize(std::max<std::size_t>(k, 2 * w->open.size()));
                    w->open[k - 1] = 1;
                }
                break;
            }
        }
        // A new order's record is filed as its frame goes out (OrderBook::write_filing).
        book_.write_filing(n.sent, n.request, [&] {
            link_->send(n.socket, bytes_of(n.sent.frame));
            last_write_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count(),
                                 std::memory_order_relaxed);
        });
    } catch (...) {
        {
            std::lock_guard g(open_mu_);
            // The mark is taken back because the caller learns of this failure from the exception;
            // left set, the request would also be reported as unanswered.
            for (Window& w : windows_)
                if (w.socket == n.socket)
                    if (const std::size_t k = serial_in(w, n.sent.seq); k && k <= w.open.size()) w.open[k - 1] = 0;
        }
        // Needed even when the socket was null, since number() has already changed the book.
        book_.revert(n.sent.undo);
        throw;
    }
    // The next request's record is made now, off its way to the wire.
    book_.stock_record();
}

// The counter of `seq` within the window, or 0 when it is not one of its numbers. With begin
// "AB12", "AB120007" gives 7 and "AB1212345" gives 12345, while "AB1200123" (five digits with a
// leading zero) and "AB12007" (too short) give 0.
std::size_t OrderSession::serial_in(const Window& w, std::string_view seq) noexcept {
    if (seq.size() <= w.begin.size() || seq.compare(0, w.begin.size(), w.begin) != 0) return 0;
    const std::string_view digits = seq.substr(w.begin.size());
    // Counters are zero-padded to four digits at least; nothing else is one of ours.
    if (digits.size() < 4 || (digits.size() > 4 && digits.front() == '0')) return 0;
    std::size_t k = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return 0;
    return k;
}

void OrderSession::request_answered(std::string_view seq) {
    if (seq.empty()) return;
    std::lock_guard g(open_mu_);
    // Newest window first, as two sessions may have used the same number. A window where it is not
    // open is passed over, and one answer clears one mark at most, so a repeated answer to a
    // request sent once changes nothing.
    for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
        const std::size_t k = serial_in(*w, seq);
        if (k && k <= w->open.size() && w->open[k - 1]) {
            w->open[k - 1] = 0;
            return;
        }
    }
}

std::vector<std::string> OrderSession::take_unanswered() {
    // The link clears its connected flag before it reports the failure.
    const std::shared_ptr<link::Socket> current = link_->connected() ? link_->socket() : nullptr;
    std::vector<std::string> out;
    std::lock_guard g(open_mu_);
    for (auto w = windows_.begin(); w != windows_.end();) {
        // Only a window on the live socket stays, as its answers can still arrive. With the link
        // down `current` is null and every window is drained.
        if (current && w->socket == current && !w->socket->closed()) {
            ++w;
            continue;
        }
        for (std::size_t i = 0; i < w->open.size(); ++i)
            if (w->open[i]) out.push_back(order::SeqCounter::number(w->begin, static_cast<std::int64_t>(i + 1)));
        // Erasing the window makes each request reported once; a late answer then finds nothing to
        // clear.
        w = windows_.erase(w);
    }
    return out;
}

}  // namespace varnex::trade
