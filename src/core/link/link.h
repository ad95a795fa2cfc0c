// The client end of one TCP connection to a quote or order server.
//
// A Link connects on a thread of its own (one connect thread per connect()),
// reads on one receive thread per established connection, cuts the byte
// stream into frames by the length field of the frame header, probes a silent
// server, declares the connection dead when the silence goes on, and
// reconnects after every failure, without limit, until close().
//
// Everything the link has to say goes to a Handler, on the link's own
// threads: connection events, failures, and the frames cut from each read as
// one batch. A C++ owner implements Handler to take frames straight into its
// decoder; the Python binding implements it with the caller's callbacks.
//
// Owners write whole frames with send(): every writer, the keep-alive probe
// included, writes its whole frame under the link's one send lock, so frames
// never interleave. A frame that cannot be finished within the bounded wait
// fails the connection (error path, then reconnect).
#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnex::link {

class Link;
struct Chain;

// One failure of a connection, as the error path reports it.
struct Failure {
    enum class Kind {
        ConnectTimeout,  // "connect time out": time-out, refusal, any pending socket error
        Expired,         // "expired heartbeat'": silence past the keep-alive window
        PeerClosed,      // the server closed the connection (a read of zero bytes)
        System,          // a system call failed; `code` is the errno value
        Resolve,         // the host name did not resolve; `code` is the getaddrinfo code
        Address,         // no usable host or port
        Send,            // a frame could not be written whole; `code` is the errno value
    };
    Kind kind;
    int code = 0;
    std::string text;
};

// One frame cut from the stream: header, body and END byte. `keepalive` is
// set for the keep-alive heads (0x13, 0xA3); other frames reach the handler
// only when their head is accepted. The bytes are valid during the call only.
struct Frame {
    const std::uint8_t* data;
    std::size_t size;
    bool keepalive;
    std::span<const std::uint8_t> bytes() const noexcept { return {data, size}; }
    std::uint8_t head() const noexcept { return data[0]; }
};

// The receive thread's reader, as a handler may use it while it delivers a
// batch: the frames of data that is waiting already, cut without blocking.
class Refill {
public:
    virtual ~Refill() = default;
    // The next batch, empty when nothing waits (an end of the connection met
    // here is reported by the receive loop once the handler returns).
    virtual std::span<const Frame> next() noexcept = 0;
};

// Handed to every Handler call: whether what the handler is about to deliver
// still counts. It stops counting once the link is closed, or when connect()
// has started over and this thread belongs to the superseded connection.
class Delivery {
public:
    Delivery(Link& link, const Chain& chain, Refill* refill = nullptr) noexcept
        : link_(link), chain_(chain), refill_(refill) {}
    bool live() const noexcept;
    Link& link() const noexcept { return link_; }
    // Inside Handler::frames: the frames that arrived meanwhile and wait
    // already (none when nothing waits), so a handler that holds something
    // costly to take (a host's lock) delivers them in the same hold. The
    // frames of the earlier batch are invalid afterwards.
    std::span<const Frame> more() const noexcept {
        return refill_ ? refill_->next() : std::span<const Frame>();
    }

private:
    Link& link_;
    const Chain& chain_;
    Refill* refill_;
};

// Receives a link's events on the link's threads. Implementations must not
// throw, and must not call Link::close() or Link::connect() while holding a
// lock that the thread calling them may need.
class Handler {
public:
    virtual ~Handler() = default;
    // A connection attempt succeeded; the new receive thread is already running.
    virtual void connected(const Delivery& d) noexcept = 0;
    // The error path: first the failure, then the disconnect.
    virtual void error(const Delivery& d, const Failure& failure) noexcept = 0;
    virtual void disconnected(const Delivery& d) noexcept = 0;
    // Every keep-alive frame and accepted frame cut from one read, in stream order.
    virtual void frames(const Delivery& d, std::span<const Frame> batch) noexcept = 0;
};

// A write on a link failed; the frame was not (wholly) sent.
class SendError : public std::runtime_error {
public:
    SendError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The socket of one connection attempt. Closing it shuts the connection down
// at once; the descriptor itself is released when the last holder lets go, so
// an operation on a closed socket fails and never reaches another connection.
class Socket {
public:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const noexcept { return fd_; }
    bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
    void close() noexcept;

    // Marks the connection failed by a writer and shuts it down, so the
    // receive thread reports `failure` through the error path.
    void fail(Failure failure) noexcept;
    std::optional<Failure> failure() const;

private:
    int fd_;
    std::atomic<bool> closed_{false};
    mutable std::mutex mu_;
    std::optional<Failure> failure_;
};

// One thread of a link, as its owners may watch it: whether it still runs,
// and a wait for its end. It outlives the thread.
class ThreadState {
public:
    bool alive() const noexcept;
    // Waits until the thread ends, at most `seconds` when given; true when it
    // has ended. Returns false at once when called on that thread itself.
    bool join(std::optional<double> seconds) const;
    // True when called on this thread.
    bool current() const noexcept;

private:
    friend class Link;
    void started() noexcept;
    void finished() noexcept;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    std::thread::id id_;
};

struct Options {
    std::optional<std::string> host;  // read afresh by every attempt
    std::optional<int> port;          // 0..65535; anything else fails the attempt
    std::optional<std::string> probe; // keep-alive frame sent to a silent server; none: never probe
    std::bitset<256> accept;          // heads whose frames reach Handler::frames
    double alive_interval = 30;       // silence after which a probed connection is dead
    double reconnect_interval = 5;    // connect time-out, probe lead, wait before a new attempt
    // Longest wait for the socket to take a frame; 0 means reconnect_interval.
    double send_timeout = 0;
};

// Per-thread storage that a host binding may keep on a link thread for the
// thread's whole life (e.g. an interpreter thread state). `release` runs once
// on that thread when it ends.
struct ThreadSlot {
    void* value = nullptr;
    void (*release)(void*) = nullptr;
};
// This thread's slot when it is a link thread, null on any other thread.
ThreadSlot* thread_slot() noexcept;

class Link : public std::enable_shared_from_this<Link> {
public:
    static std::shared_ptr<Link> create(Options options, std::shared_ptr<Handler> handler);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Starts a new connect thread that makes one attempt and returns at once.
    // On a link that is up (or failing), the connection in place is superseded:
    // its receive thread and any pending reconnection end without a word. A
    // closed link ignores it.
    void connect();
    // Ends the link for good and waits for its threads. Nothing is delivered
    // after it returns. Safe to call more than once, from any thread; called
    // by a handler on one of the link's own threads it waits for none (they
    // end on their own, delivering nothing more).
    void close();

    // Writes one whole frame on `socket` (the link's current socket when
    // omitted). Throws SendError when the socket is closed, fails, or does
    // not take the frame within the send time-out; a frame cut short fails
    // the connection.
    void send(std::span<const std::uint8_t> frame);
    void send(const std::shared_ptr<Socket>& socket, std::span<const std::uint8_t> frame);

    bool connected() const noexcept { return connected_.load(); }
    bool alive() const noexcept { return alive_.load(); }
    bool enabled() const noexcept { return enabled_.load(); }
    // The socket of the latest attempt, or null before the first one.
    std::shared_ptr<Socket> socket() const;

    std::optional<std::string> host() const;
    std::optional<int> port() const;
    void set_host(std::optional<std::string> host);
    void set_port(std::optional<int> port);

    // The connect thread of the latest connect(), and the receive thread of
    // the latest successful attempt; null before the first.
    std::shared_ptr<const ThreadState> connect_thread() const;
    std::shared_ptr<const ThreadState> receive_thread() const;

    const Options& options() const noexcept { return opt_; }
    Handler& handler() const noexcept { return *handler_; }

    bool live(const Chain& chain) const noexcept;

private:
    Link(Options options, std::shared_ptr<Handler> handler);

    struct ThreadEntry {
        std::thread thread;
        std::shared_ptr<ThreadState> state;
    };

    // Starts a link thread running `body`; mu_ must be held.
    template <typename Body>
    std::shared_ptr<ThreadState> spawn_locked(Body body);
    void run_chain(const std::shared_ptr<Chain>& chain, std::optional<Failure> failure);
    std::optional<Failure> attempt(const std::shared_ptr<Chain>& chain);
    std::optional<Failure> receive(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Socket>& socket);
    std::optional<Failure> write_frame(Socket& socket, std::span<const std::uint8_t> frame);

    const Options opt_;
    const std::shared_ptr<Handler> handler_;

    mutable std::mutex mu_;  // guards the fields below up to threads_
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::shared_ptr<Socket> socket_;
    std::shared_ptr<Chain> chain_;
    std::uint64_t chains_ = 0;
    std::vector<ThreadEntry> threads_;
    std::shared_ptr<ThreadState> connect_thread_, receive_thread_;

    std::mutex join_mu_;  // serialises the joins of concurrent close() calls
    std::mutex send_mu_;  // one writer at a time, whole frames only

    std::atomic<bool> enabled_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> alive_{true};
};

// ---- process-wide ------------------------------------------------------------

// Number of link threads still running in the process.
std::size_t running_threads() noexcept;
// Waits at most `seconds` for every link thread to end; true when none runs.
bool wait_threads(double seconds);
// Closes every link of the process that is still open.
void close_all();

// Set by a host that can no longer take callbacks (e.g. an interpreter that
// is shutting down); handlers check it before calling into the host.
void stop_host_calls() noexcept;
bool host_calls_stopped() noexcept;

}  // namespace varnex::link
