#include "core/trade/ordersession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::trade {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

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
    for (const AccountKey& a : accounts) {
        const std::string body = account_body(a.company, a.actno);
        const std::string seq = book_.getseq();
        link_->send(socket, bytes_of(wire::service::msg("SU1", seq, body).first));
    }
    std::lock_guard g(mu_);
    open_on_ = std::move(socket);
}

bool OrderSession::ready() const {
    std::shared_ptr<link::Socket> current = link_->socket();
    std::lock_guard g(mu_);
    return open_on_ && open_on_ == current && !open_on_->closed() && link_->connected();
}

OrderSession::Numbered OrderSession::number(std::span<const order::Value> request) {
    std::shared_ptr<link::Socket> socket;
    {
        std::lock_guard g(mu_);
        socket = open_on_;
    }
    // Made in place: the request's frame and undo record are not moved again.
    return Numbered{book_.send(request, false), std::move(socket)};
}

void OrderSession::write(const Numbered& n) {
    try {
        if (!n.socket) throw link::SendError(ENOTCONN, "the order session is not open");
        // Open before the frame goes out: its answer may come before send() returns.
        {
            std::lock_guard g(open_mu_);
            unanswered_.insert_or_assign(n.sent.seq, Open{n.socket, ++written_});
        }
        link_->send(n.socket, bytes_of(n.sent.frame));
    } catch (...) {
        {
            std::lock_guard g(open_mu_);
            unanswered_.erase(n.sent.seq);
        }
        book_.revert(n.sent.undo);
        throw;
    }
    last_write_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count(),
                         std::memory_order_relaxed);
    // The next request's record is made now, off its way to the wire.
    book_.stock_record();
}

void OrderSession::request_answered(std::string_view seq) {
    if (seq.empty()) return;
    std::lock_guard g(open_mu_);
    if (unanswered_.empty()) return;
    if (auto it = unanswered_.find(std::string(seq)); it != unanswered_.end()) unanswered_.erase(it);
}

std::vector<std::string> OrderSession::take_unanswered() {
    // The link clears its connected flag before it reports the failure.
    const std::shared_ptr<link::Socket> current = link_->connected() ? link_->socket() : nullptr;
    std::vector<std::pair<std::uint64_t, std::string>> lost;
    {
        std::lock_guard g(open_mu_);
        for (auto it = unanswered_.begin(); it != unanswered_.end();) {
            const auto& s = it->second.socket;
            if (current && s == current && !s->closed()) {
                ++it;
                continue;
            }
            lost.emplace_back(it->second.order, it->first);
            it = unanswered_.erase(it);
        }
    }
    std::sort(lost.begin(), lost.end());
    std::vector<std::string> out;
    out.reserve(lost.size());
    for (auto& [order, seq] : lost) out.push_back(std::move(seq));
    return out;
}

}  // namespace varnex::trade
