/*
 * Keeps a framed TCP connection up and delivers its frames to a Handler. connect() starts a Chain:
 * a connecting thread calls run_chain(), whose attempt() opens the socket and starts a receive
 * thread. When receive() ends with a failure, that same thread goes into run_chain(), which
 * reports it, waits and tries again. Link::mu_ guards the address, current chain, socket and
 * thread list, send_mu_ keeps frames whole, and handlers are called with neither held. A new
 * connect() or close() cancels the chain, and close() also joins the threads unless it runs on one
 * of them.
 */
#include "core/link/link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/link/reader.h"
#include "core/wire/frame.h"

namespace varnex::link {

using Clock = std::chrono::steady_clock;

namespace {

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Milliseconds for poll() until `deadline`, rounded up and one more, so the
// wait ends strictly after it; 0 once it has passed.
int ms_until(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return 0;
    // Truncation to microseconds is covered by the extra millisecond: 1500 us gives (1500 + 999) /
    // 1000 = 2, then 3 ms. The cap of an hour keeps the value within int.
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    const long long ms = (us + 999) / 1000 + 1;
    return static_cast<int>(std::min<long long>(ms, 3'600'000));
}

std::string errno_text(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    return std::string(strerror_r(code, buf, sizeof buf));
}

Failure system_failure(int code) { return Failure{Failure::Kind::System, code, errno_text(code)}; }

// ---- process-wide registry -----------------------------------------------------
std::mutex g_mu;
std::condition_variable g_cv;
std::size_t g_running = 0;
std::vector<std::weak_ptr<Link>> g_links;
std::atomic<bool> g_host_stopped{false};

void thread_started() {
    std::lock_guard lk(g_mu);
    ++g_running;
}

void thread_ended() {
    std::lock_guard lk(g_mu);
    if (--g_running == 0) g_cv.notify_all();
}

thread_local ThreadSlot* t_slot = nullptr;
// Only compared, in close(); it may outlast the link, so it must not be followed.
thread_local const Link* t_link = nullptr;  // the link whose thread this is

}  // namespace

// One run of connection attempts and receive threads, started by connect().
// A later connect() or close() cancels it: every thread of a cancelled chain
// ends without delivering anything more. The event descriptor wakes the
// chain's waits at once.
struct Chain {
    Chain() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Chain() { ::close(fd); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    void cancel() noexcept {
        // The flag is set before the write, so a thread woken by the descriptor finds the chain
        // cancelled. The descriptor is not read back and stays readable, which wakes every later
        // wait as well.
        stop.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
    }
    bool cancelled() const noexcept { return stop.load(); }
    // Sleeps `s` seconds; true when cancelled meanwhile.
    bool wait(double s) const {
        const auto deadline = Clock::now() + seconds(s);
        while (!cancelled()) {
            const int ms = ms_until(deadline);
            if (ms == 0) return false;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, ms);
        }
        return true;
    }

    const int fd;
    std::atomic<bool> stop{false};
};

bool Delivery::live() const noexcept { return link_.live(chain_); }

ThreadSlot* thread_slot() noexcept { return t_slot; }

// ---- Socket ----------------------------------------------------------------------

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

void Socket::close() noexcept {
    // Shuts the connection down but leaves the descriptor open until the destructor, so its number
    // cannot be reused while another thread still polls or sends on it. The exchange limits this
    // to the first call.
    if (!closed_.exchange(true, std::memory_order_acq_rel)) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::fail(Failure failure) noexcept {
    {
        // The first failure is kept. It is stored before the shutdown, which wakes the receive
        // thread, so ended() finds it there and reports it instead of a plain end of connection.
        std::lock_guard lk(mu_);
        if (!failure_) failure_ = std::move(failure);
    }
    ::shutdown(fd_, SHUT_RDWR);
}

std::optional<Failure> Socket::failure() const {
    std::lock_guard lk(mu_);
    return failure_;
}

// ---- ThreadState -------------------------------------------------------------------

bool ThreadState::alive() const noexcept {
    std::lock_guard lk(mu_);
    return !done_;
}

bool ThreadState::current() const noexcept {
    std::lock_guard lk(mu_);
    return id_ == std::this_thread::get_id();
}

bool ThreadState::join(std::optional<double> s) const {
    std::unique_lock lk(mu_);
    if (done_) return true;
    // A thread waiting for itself would never return. Before started() has run id_ names no
    // thread, and the wait goes ahead.
    if (id_ == std::this_thread::get_id()) return false;
    if (!s) {
        cv_.wait(lk, [&] { return done_; });
        return true;
    }
    return cv_.wait_for(lk, std::chrono::duration<double>(std::max(0.0, *s)), [&] { return done_; });
}

void ThreadState::started() noexcept {
    std::lock_guard lk(mu_);
    id_ = std::this_thread::get_id();
}

void ThreadState::finished() noexcept {
    std::lock_guard lk(mu_);
    done_ = true;
    cv_.notify_all();
}

// ---- Link ------------------------------------------------------------------------

std::shared_ptr<Link> Link::create(Options options, std::shared_ptr<Handler> handler) {
    std::shared_ptr<Link> link(new Link(std::move(options), std::move(handler)));
    std::lock_guard lk(g_mu);
    std::erase_if(g_links, [](const std::weak_ptr<Link>& w) { return w.expired(); });
    g_links.push_back(link);
    return link;
}

Link::Link(Options options, std::shared_ptr<Handler> handler)
    : opt_(std::move(options)), handler_(std::move(handler)), host_(opt_.host), port_(opt_.port) {}

Link::~Link() {
    if (chain_) chain_->cancel();
    if (socket_) socket_->close();
    // Every thread left has let go of the link and runs only its own tail
    // (which may wait for the host's lock that this thread could hold): let
    // them finish on their own.
    for (auto& e : threads_)
        if (e.thread.joinable()) e.thread.detach();
}

// Both parts are needed: close() clears enabled_ and cancels the current chain, while a newer
// connect() only cancels the older chain.
bool Link::live(const Chain& chain) const noexcept { return enabled_.load() && !chain.cancelled(); }

std::shared_ptr<Socket> Link::socket() const {
    std::lock_guard lk(mu_);
    return socket_;
}

std::optional<std::string> Link::host() const {
    std::lock_guard lk(mu_);
    return host_;
}

std::optional<int> Link::port() const {
    std::lock_guard lk(mu_);
    return port_;
}

void Link::set_host(std::optional<std::string> host) {
    std::lock_guard lk(mu_);
    host_ = std::move(host);
}

void Link::set_port(std::optional<int> port) {
    std::lock_guard lk(mu_);
    port_ = port;
}

std::shared_ptr<const ThreadState> Link::connect_thread() const {
    std::lock_guard lk(mu_);
    return connect_thread_;
}

std::shared_ptr<const ThreadState> Link::receive_thread() const {
    std::lock_guard lk(mu_);
    return receive_thread_;
}

// Call with mu_ held: it changes threads_. It first joins threads that have finished, then starts
// one that owns the link through self while body runs. The count goes up before the thread exists,
// so wait_threads() cannot miss it, and comes down again if starting fails.
template <typename Body>
std::shared_ptr<ThreadState> Link::spawn_locked(Body body) {
    std::erase_if(threads_, [](ThreadEntry& e) {
        if (e.state->alive()) return false;
        e.thread.join();
        return true;
    });
    auto state = std::make_shared<ThreadState>();
    thread_started();
    try {
        std::thread t([self = shared_from_this(), body = std::optional<Body>(std::move(body)), state]() mutable {
            state->started();
            ThreadSlot slot;
            t_slot = &slot;
            t_link = self.get();
            (*body)();
            body.reset();  // drops what the body holds before the link goes
            self.reset();  // may destroy the link (and its handler) on this thread
            // Runs after this thread has let go of the link but while thread_slot() still finds
            // the slot. finished() and thread_ended() follow, so whoever waits for this thread
            // also waits for the release.
            if (slot.release) slot.release(slot.value);
            t_slot = nullptr;
            t_link = nullptr;
            state->finished();
            thread_ended();
        });
        threads_.push_back({std::move(t), state});
        return state;
    } catch (...) {
        thread_ended();
        throw;
    }
}

// Does nothing after close(). The previous chain is cancelled here, but its socket stays in place
// until attempt() of the new chain replaces it.
void Link::connect() {
    std::lock_guard lk(mu_);
    if (!enabled_.load()) return;
    auto chain = std::make_shared<Chain>();
    if (chain_) chain_->cancel();
    chain_ = chain;
    connect_thread_ = spawn_locked([this, chain] { run_chain(chain, std::nullopt); });
}

void Link::close() {
    std::shared_ptr<Socket> sock;
    {
        std::lock_guard lk(mu_);
        enabled_.store(false);
        if (chain_) chain_->cancel();
        sock = socket_;
    }
    if (sock) sock->close();
    // A handler closing its own link: every thread of the link, this one
    // included, ends on its own; waiting here could wait for this thread.
    if (t_link == this) return;
    // With two callers, the second waits here until the first has joined the threads it took,
    // instead of returning early.
    std::lock_guard joins(join_mu_);
    std::vector<ThreadEntry> entries;
    {
        std::lock_guard lk(mu_);
        // Taken out under mu_ and joined without it, because an ending thread may still need mu_.
        entries.swap(threads_);
    }
    for (auto& e : entries) e.thread.join();
}

// Reports a failure, waits reconnect_interval and tries again, until attempt() returns nothing:
// then either a receive thread has taken over or the chain was cancelled. With no failure given,
// as from connect(), it begins with an attempt; a receive thread passes its failure and so begins
// with the report.
void Link::run_chain(const std::shared_ptr<Chain>& chain, std::optional<Failure> failure) {
    const Delivery d(*this, *chain);
    if (!failure) failure = attempt(chain);
    while (failure) {
        if (!live(*chain)) return;
        handler_->error(d, *failure);
        {
            // connected_ changes under mu_ with live() checked again, so a cancelled chain cannot
            // clear the flag that a newer one has set.
            std::lock_guard lk(mu_);
            if (!live(*chain)) return;
            connected_.store(false);
        }
        handler_->disconnected(d);
        if (chain->wait(opt_.reconnect_interval) || !live(*chain)) return;
        failure = attempt(chain);
    }
}

// Makes one try. Returns a failure to be reported, or nothing both on success and when the chain
// was cancelled.
std::optional<Failure> Link::attempt(const std::shared_ptr<Chain>& chain) {
    std::optional<std::string> host;
    std::optional<int> port;
    {
        std::lock_guard lk(mu_);
        host = host_;
        port = port_;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_failure(errno);
    auto sock = std::make_shared<Socket>(fd);
    std::shared_ptr<Socket> old;
    {
        std::lock_guard lk(mu_);
        if (!live(*chain)) return std::nullopt;
        // The new socket replaces the old one before the address is checked, so close() can reach
        // it during the rest of the attempt.
        old = std::exchange(socket_, sock);
    }
    if (old) old->close();

    if (!host) return Failure{Failure::Kind::Address, 0, "server host is not set"};
    if (!port) return Failure{Failure::Kind::Address, 0, "server port is not set"};
    if (*port < 0 || *port > 65535) return Failure{Failure::Kind::Address, 0, "port must be 0-65535"};

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    // A numeric address is used as it is; only other text goes to the resolver, and its first IPv4
    // result is taken.
    if (::inet_pton(AF_INET, host->c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const int rc = ::getaddrinfo(host->c_str(), nullptr, &hints, &res);
        if (rc != 0) {
            if (rc == EAI_SYSTEM) return system_failure(errno);
            return Failure{Failure::Kind::Resolve, rc, ::gai_strerror(rc)};
        }
        addr.sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const Failure timeout{Failure::Kind::ConnectTimeout, 0, "connect time out"};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect() goes on in the background after either of these errors. Other
        // errors, a refused connection included, are reported with the same time-out failure.
        if (errno != EINPROGRESS && errno != EINTR) return timeout;
        const auto deadline = Clock::now() + seconds(opt_.reconnect_interval);
        pollfd fds[2] = {{fd, POLLOUT, 0}, {chain->fd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, ms_until(deadline));
            if (chain->cancelled()) return std::nullopt;  // superseded or closed: no word
            if (r > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) break;
            if (r == 0 || ms_until(deadline) == 0) return timeout;
            if (r < 0 && errno != EINTR) return system_failure(errno);
        }
        if (!(fds[0].revents & POLLOUT)) return timeout;
        // POLLOUT also appears after a failed connect, so SO_ERROR decides.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return timeout;
    }

    const Delivery d(*this, *chain);
    {
        // close() and connect() cancel under the same mutex: either this check sees it, or the new
        // thread is already in threads_ for close() to join.
        std::lock_guard lk(mu_);
        if (!live(*chain)) {  // raced close() or a new connect(): closed without a word
            sock->close();
            return std::nullopt;
        }
        connected_.store(true);
        alive_.store(true);
        try {
            receive_thread_ = spawn_locked([this, chain, sock] {
                if (auto failure = receive(chain, sock)) run_chain(chain, std::move(failure));
            });
        } catch (const std::system_error& e) {
            connected_.store(false);
            return system_failure(e.code().value());
        }
    }
    handler_->connected(d);
    return std::nullopt;
}

// Reads and delivers frames until the connection fails, and returns that failure, or nothing when
// the chain was cancelled. It moves between two states: alive, waiting for silence to reach
// probe_lead, and probed, waiting for data until expire_at.
std::optional<Failure> Link::receive(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Socket>& socket) {
    const auto alive_span = seconds(opt_.alive_interval);
    // With alive_interval 60 and reconnect_interval 10 the probe goes out after 50 s of silence
    // and the connection expires at 60 s.
    const auto probe_lead = seconds(opt_.alive_interval - opt_.reconnect_interval);
    const auto answer_span = seconds(opt_.reconnect_interval);
    const int fd = socket->fd();
    Reader reader(fd, opt_.accept);
    const Delivery d(*this, *chain, &reader);

    auto tick = Clock::now();
    bool alive = true;
    Clock::time_point expire_at{};
    pollfd fds[2] = {{fd, POLLIN, 0}, {chain->fd, POLLIN, 0}};

    // The end of a connection: a read of zero bytes or a failed read.
    auto ended = [&](ssize_t n, int code) -> Failure {
        if (auto f = socket->failure()) return *f;
        if (n == 0) return Failure{Failure::Kind::PeerClosed, 0, "peer closed the connection"};
        return system_failure(code);
    };

    for (;;) {
        const int r = ::poll(fds, 2, ms_until(alive ? tick + probe_lead : expire_at));
        if (chain->cancelled()) return std::nullopt;
        if (r < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (r > 0 && fds[0].revents) {
            const ssize_t n = reader.read();
            if (n > 0) {
                tick = Clock::now();
                alive = true;
                alive_.store(true);
                if (!reader.batch().empty()) {
                    // Cleared before the call and tested after it: data read while the handler ran
                    // counts as a sign of life, so the silence is measured from the handler's end.
                    reader.received = false;
                    handler_->frames(d, reader.batch());
                    if (!live(*chain)) return std::nullopt;
                    if (reader.received) tick = Clock::now();
                    if (reader.ended) return ended(*reader.ended, reader.error);
                }
            } else if (n == 0 || n == -1) {
                return ended(n, reader.error);
            }
        }

        // Idle checks on the monotonic clock. Entering the probe window sends
        // the probe once per silence; a window found already passed (a slow
        // handler) still probes, and the server gets a fresh answer span.
        const auto now = Clock::now();
        if (alive) {
            if (now - tick > probe_lead) {
                alive = false;
                alive_.store(false);
                // With the same numbers, a window noticed after 50 s expires at tick + 60. If a
                // handler kept the thread for 65 s, it expires 10 s from now.
                expire_at = (now - tick < alive_span) ? tick + alive_span : now + answer_span;
                if (opt_.probe) {
                    const auto* p = reinterpret_cast<const std::uint8_t*>(opt_.probe->data());
                    if (auto f = write_frame(*socket, {p, opt_.probe->size()})) return f;
                }
            }
        } else if (now > expire_at) {
            return Failure{Failure::Kind::Expired, 0, "expired heartbeat'"};
        }
    }
}

std::optional<Failure> Link::write_frame(Socket& socket, std::span<const std::uint8_t> frame) {
    // Held for the whole frame, so frames from several threads, the probe included, do not mix on
    // the wire.
    std::lock_guard lk(send_mu_);
    if (socket.closed()) return Failure{Failure::Kind::Send, EBADF, "the link's socket is closed"};
    const double limit = opt_.send_timeout > 0 ? opt_.send_timeout : opt_.reconnect_interval;
    // One deadline covers the whole frame, however many partial writes it takes, and starts only
    // once send_mu_ is held.
    const auto deadline = Clock::now() + seconds(limit);
    std::size_t off = 0;
    while (off < frame.size()) {
        const ssize_t w = ::send(socket.fd(), frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) {
            off += static_cast<std::size_t>(w);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure{Failure::Kind::Send, errno, errno_text(errno)};
        const int ms = ms_until(deadline);
        if (ms == 0)
            return Failure{Failure::Kind::Send, ETIMEDOUT,
                           off ? "send time out: the frame was cut short" : "send time out: the socket took no data"};
        pollfd p{socket.fd(), POLLOUT, 0};
        ::poll(&p, 1, ms);
    }
    return std::nullopt;
}

void Link::send(std::span<const std::uint8_t> frame) { send(socket(), frame); }

void Link::send(const std::shared_ptr<Socket>& socket, std::span<const std::uint8_t> frame) {
    if (!socket) throw SendError(ENOTCONN, "the link has no socket");
    if (auto f = write_frame(*socket, frame)) {
        // Part of the frame may already be on the wire, and a new frame after it would be out of
        // step, so the connection is given up.
        if (!socket->closed()) socket->fail(*f);  // the receive thread reports it and reconnects
        throw SendError(f->code, f->text);
    }
}

// ---- process-wide ------------------------------------------------------------

std::size_t running_threads() noexcept {
    std::lock_guard lk(g_mu);
    return g_running;
}

bool wait_threads(double s) {
    std::unique_lock lk(g_mu);
    return g_cv.wait_for(lk, std::chrono::duration<double>(s), [] { return g_running == 0; });
}

void close_all() {
    std::vector<std::shared_ptr<Link>> links;
    {
        // Strong references are collected first and the mutex released, because close() joins
        // threads that need g_mu in thread_ended().
        std::lock_guard lk(g_mu);
        for (auto& w : g_links)
            if (auto l = w.lock()) links.push_back(std::move(l));
    }
    for (auto& l : links) l->close();
}

void stop_host_calls() noexcept { g_host_stopped.store(true); }
bool host_calls_stopped() noexcept { return g_host_stopped.load(); }

}  // namespace varnex::link
