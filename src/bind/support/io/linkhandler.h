// The TCP link as Python sees it: the link's callbacks delivered to Python
// callables, the GIL on link threads, and the `Wirelink` object shared by
// every module that owns a link.
//
// A client written in C++ that owns a `Wirelink` takes its frames straight
// into its decoder: it sets `handler->sink` (with the GIL held), and every
// accepted frame then goes to the sink as a byte span, within the one GIL
// acquisition of its batch, without a bytes object or a Python call:
//
//     auto& w = nb::cast<varnex::bind::Wirelink&>(wirelink_object);
//     w.handler->sink = std::make_shared<MyDecoder>(...);
#pragma once

#include <nanobind/nanobind.h>

#include <chrono>
#include <memory>
#include <span>

#include "core/link/link.h"

namespace varnex::bind {

namespace nb = nanobind;

// True while link threads may still call into the interpreter.
bool python_usable() noexcept;

// Holds the GIL for a scope. On a link thread it reuses the one Python thread
// state that the thread keeps for its whole life; elsewhere it falls back to
// PyGILState. Holds nothing (false) once the interpreter cannot run Python.
class LinkGil {
public:
    LinkGil() noexcept;
    ~LinkGil();
    LinkGil(const LinkGil&) = delete;
    LinkGil& operator=(const LinkGil&) = delete;
    explicit operator bool() const noexcept { return mode_ != Mode::None; }

private:
    enum class Mode { None, AlreadyHeld, ThreadState, GilState };
    Mode mode_ = Mode::None;
    PyGILState_STATE gstate_{};
};

// A C++ consumer of a link's accepted frames (an owner's stream decoder).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One whole frame (header, body, END byte), valid during the call only.
    // Runs on the receive thread with the GIL held. A raised nb::python_error
    // (or std::exception) goes to the link's on_error; the link goes on.
    virtual void message(std::span<const std::uint8_t> frame) = 0;
};

// The link's five callbacks delivered to Python: an unset (None) callback is
// skipped; a callback that fails hands its exception to on_error (a failure
// of that is dropped) and the link goes on. One GIL acquisition per batch.
class PyLinkHandler final : public link::Handler {
public:
    PyLinkHandler();  // GIL held
    ~PyLinkHandler() override;

    // Read and written with the GIL held only.
    nb::object on_connected, on_disconnected, on_alive, on_message, on_error;
    std::shared_ptr<FrameSink> sink;

    void connected(const link::Delivery& d) noexcept override;
    void error(const link::Delivery& d, const link::Failure& failure) noexcept override;
    void disconnected(const link::Delivery& d) noexcept override;
    void frames(const link::Delivery& d, std::span<const link::Frame> batch) noexcept override;

    // Longest hold of the GIL, for frames that keep arriving, in which no
    // other thread could have run Python.
    static constexpr std::chrono::milliseconds kHoldBudget{20};
    // A stretch of frames that took longer than this, and in which this
    // thread blocked, held a break (see frames()): a GIL taken away costs a
    // switch interval (5 ms by default), while frames handled in C++ alone
    // take microseconds each.
    static constexpr std::chrono::microseconds kTurn{2000};
    // Frames between two looks at the clock.
    static constexpr std::size_t kFramesPerLook = 16;

    // GIL held: calls `callback(*args)` when it is set; a failure goes to on_error.
    void call(nb::handle callback, PyObject* const* args, std::size_t nargs) noexcept;
    // GIL held, an exception pending: hands it to on_error and clears it.
    void report_pending() noexcept;

private:
    // GIL held; `s` is the sink in use (kept alive by the caller), or null.
    void deliver(const link::Frame& f, FrameSink* s) noexcept;

    nb::object text_connected_, text_disconnected_, text_alive_;
};

// The Python error object of a link failure: OSError (with errno and the
// system's text where there is one), socket.gaierror for name resolution.
nb::object failure_error(const link::Failure& failure);

// The object bound as varnex.core.wirelink.Wirelink.
struct Wirelink {
    std::shared_ptr<link::Link> link;
    std::shared_ptr<PyLinkHandler> handler;
    // As given to the constructor or last set (GIL held); the link keeps its
    // own converted copies of host and port.
    nb::object host, port, handshakebuffer, accepthead, alive_interval, reconnect_interval;
    // connect() was called / close() was called (GIL held).
    bool started = false, closed = false;
    // The Python object of the link's current socket, kept while it stays current.
    nb::object socket_object;
    std::shared_ptr<link::Socket> socket_cached;
};

// The object bound as varnex.core.wirelink.LinkSocket: one connection's
// socket, written with sendall() through its link's send lock.
struct LinkSocket {
    std::shared_ptr<link::Link> link;
    std::shared_ptr<link::Socket> socket;
};

}  // namespace varnex::bind
