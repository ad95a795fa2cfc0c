// varnex.core.wirelink: the TCP link (Wirelink), its socket object, and every
// name of varnex.core.wireformat.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "bind/support/io/linkhandler.h"
#include "core/link/link.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace vl = varnex::link;

namespace {

// A link thread as the caller sees it (Wirelink.thread, Wirelink.receive_thread).
struct LinkThread {
    // Shared ownership keeps the state readable after the thread has ended or the link has started
    // another one. A LinkThread therefore goes on describing the thread it was made for.
    std::shared_ptr<const vl::ThreadState> state;
};

// Every access makes a new wrapper, so link.thread is link.thread is False in Python even while
// both describe the same thread. A null state, before the first thread, becomes None.
nb::object thread_object(std::shared_ptr<const vl::ThreadState> t) {
    return t ? nb::cast(LinkThread{std::move(t)}) : nb::none();
}

[[noreturn]] void type_error(const char* name, const char* expected, nb::handle got) {
    PyErr_Format(PyExc_TypeError, "%s must be %s, not %.200s", name, expected, Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

[[noreturn]] void raise_send_error(const vl::SendError& e) {
    // Calling OSError with an errno and a message lets Python pick the subclass, for example
    // BrokenPipeError for EPIPE. The error is then raised with the type of that instance, so
    // callers can catch the narrower class.
    nb::object exc = nb::handle(PyExc_OSError)(e.code(), nb::str(e.what()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw nb::python_error();
}

std::optional<std::string> host_value(nb::handle host) {
    // None becomes an empty optional, which stays distinct from an empty string. A str is copied,
    // as the link keeps the host longer than this call lasts.
    if (host.is_none()) return std::nullopt;
    if (!PyUnicode_Check(host.ptr())) type_error("host", "str or None", host);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(host.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

// A port outside 0..65535 is kept as -1: every attempt then fails with a clear error.
std::optional<int> port_value(nb::handle port) {
    if (port.is_none()) return std::nullopt;
    // bool is a subclass of int in Python, so without the second test True would pass as port 1.
    if (!PyLong_Check(port.ptr()) || PyBool_Check(port.ptr())) type_error("port", "int or None", port);
    int overflow = 0;
    // An int too large for a long sets overflow and returns -1 without a Python error, so -1 alone
    // doesn't mean failure. 8080 comes back as 8080, while 70000, -5 and 10**30 all become -1.
    const long v = PyLong_AsLongAndOverflow(port.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return (overflow || v < 0 || v > 65535) ? -1 : static_cast<int>(v);
}

double interval_value(nb::handle value, const char* name) {
    // Ints and floats are accepted, bools are not, so True can't slip in as one second.
    if (PyBool_Check(value.ptr()) || !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())))
        type_error(name, "a number of seconds", value);
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is also what PyFloat_AsDouble returns on failure, such as an int too large for a
    // double, so the pending error decides. A genuine -1.0 falls through to the range check and
    // gets the ValueError.
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    // Zero, negative values, infinity and NaN are all refused. NaN needs isfinite(), because NaN
    // <= 0 is false.
    if (!std::isfinite(v) || v <= 0) {
        PyErr_Format(PyExc_ValueError, "%s must be a positive number of seconds", name);
        throw nb::python_error();
    }
    return v;
}

std::string buffer_bytes(nb::handle value, const char* name) {
    // The view is filled only when PyObject_GetBuffer succeeds, so the failure branch must not
    // release it.
    Py_buffer view;
    if (PyUnicode_Check(value.ptr()) || PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        type_error(name, "a bytes-like object", value);
    }
    // A copy, so the exporter is unlocked again on return and later changes to a bytearray don't
    // reach the link.
    std::string out(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

// The accepted heads: a collection of one-byte values (a byte string counts
// each of its bytes).
std::bitset<256> accept_value(nb::handle accepthead) {
    // One bit per byte value: b"\x01\x02" sets bits 1 and 2, and a repeated byte changes nothing.
    // None gives the empty set, the same as an empty collection.
    std::bitset<256> out;
    if (accepthead.is_none()) return out;
    if (PyBytes_Check(accepthead.ptr()) || PyByteArray_Check(accepthead.ptr())) {
        // The loop variable is unsigned because a plain char may be signed, and 0xFF would then
        // turn into a huge index for set().
        for (unsigned char c : buffer_bytes(accepthead, "accepthead")) out.set(c);
        return out;
    }
    nb::object it = nb::steal(PyObject_GetIter(accepthead.ptr()));
    if (!it.is_valid()) {
        PyErr_Clear();
        type_error("accepthead", "a collection of one-byte values", accepthead);
    }
    while (PyObject* item = PyIter_Next(it.ptr())) {
        // PyIter_Next returns a new reference. Taking ownership at once frees the item on the
        // throwing paths as well.
        nb::object head = nb::steal(item);
        // A str item is mapped to an empty string so that it fails the size test below and gets
        // the ValueError that shows the item. An int item is no buffer and gets the TypeError from
        // buffer_bytes().
        std::string b = PyUnicode_Check(item) ? std::string() : buffer_bytes(head, "accepthead item");
        if (b.size() != 1) {
            PyErr_Format(PyExc_ValueError, "accepthead holds %R, which is not one byte", item);
            throw nb::python_error();
        }
        out.set(static_cast<unsigned char>(b[0]));
    }
    // PyIter_Next returns null both at the end and when the iterator raised. Without this check a
    // failing generator would look like a shorter collection.
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// ---- garbage collection ------------------------------------------------------------
// A running link keeps its callbacks alive, as a running thread keeps its
// target: only an idle link (never connected, or closed) shows its references
// to the collector, so cycles through owners' bound methods can be broken.

std::array<nb::object*, 12> references(Wirelink& w) {
    // Both collector functions work from this list, so a new Python object held by Wirelink or its
    // handler must be added here, or cycles through it are never broken. The handler is
    // dereferenced, so callers test it for null first.
    PyLinkHandler& h = *w.handler;
    return {&h.on_connected,       &h.on_disconnected, &h.on_alive,          &h.on_message,
            &h.on_error,           &w.host,            &w.port,              &w.handshakebuffer,
            &w.accepthead,         &w.alive_interval,  &w.reconnect_interval, &w.socket_object};
}

int wirelink_traverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a heap type owns a reference to its type, so the type is reported in every
    // state, before any early return.
    Py_VISIT(Py_TYPE(self));
    // The collector may run before __init__ has built the Wirelink. Reading its members is valid
    // only once the instance is ready.
    if (!nb::inst_ready(self)) return 0;
    Wirelink& w = *nb::inst_ptr<Wirelink>(self);
    // After connect() and before close() the references stay hidden. The collector then sees
    // counts it can't explain by a cycle and keeps the objects alive.
    if (!w.handler || (w.started && !w.closed)) return 0;
    for (nb::object* o : references(w)) Py_VISIT(o->ptr());
    return 0;
}

int wirelink_clear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    Wirelink& w = *nb::inst_ptr<Wirelink>(self);
    // The same guards as in traverse, so an object that didn't show its references isn't emptied.
    if (!w.handler || (w.started && !w.closed)) return 0;
    w.handler->sink.reset();
    // The members become None and not null, so a getter called on a cleared link still returns a
    // valid object.
    for (nb::object* o : references(w)) *o = nb::none();
    return 0;
}

// The zero entry ends the table. The traverse slot is what makes nanobind create the class as one
// the garbage collector tracks.
PyType_Slot wirelink_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(wirelink_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wirelink_clear)},
    {0, nullptr},
};

// ---- frame counting without Python (the core's own speed) --------------------------

class CountingHandler final : public vl::Handler {
public:
    void connected(const vl::Delivery&) noexcept override {
        // start_ is set anew on every connection, so the measured time runs from the latest one.
        std::lock_guard lk(mu_);
        start_ = std::chrono::steady_clock::now();
    }
    void error(const vl::Delivery&, const vl::Failure&) noexcept override {
        std::lock_guard lk(mu_);
        // Only the first error fixes the end time. Later ones still notify but can't stretch the
        // measured interval.
        if (!done_) {
            done_ = true;
            end_ = std::chrono::steady_clock::now();
        }
        cv_.notify_all();
    }
    void disconnected(const vl::Delivery&) noexcept override {}
    void frames(const vl::Delivery&, std::span<const vl::Frame> batch) noexcept override {
        // The counters are atomic, so batches are added without the mutex and wait() can read them
        // while frames still arrive.
        for (const vl::Frame& f : batch) bytes_ += f.size;
        frames_ += batch.size();
    }
    // Waits for the server to close the connection; (frames, bytes, seconds).
    std::tuple<std::size_t, std::size_t, double> wait(double timeout) {
        std::unique_lock lk(mu_);
        // The predicate is tested before sleeping, so an error that came before this call isn't
        // missed, and a spurious wakeup doesn't end the wait. On a timeout the current time serves
        // as the end, which gives the figures up to that moment.
        cv_.wait_for(lk, std::chrono::duration<double>(timeout), [&] { return done_; });
        const auto end = done_ ? end_ : std::chrono::steady_clock::now();
        return {frames_.load(), bytes_.load(), std::chrono::duration<double>(end - start_).count()};
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // done_, start_ and end_ are shared between the link's callbacks and wait(), and are touched
    // only with mu_ held.
    bool done_ = false;
    std::chrono::steady_clock::time_point start_{}, end_{};
    std::atomic<std::size_t> frames_{0}, bytes_{0};
};

}  // namespace

// Python calls enter through Wirelink, which checks the arguments, keeps the Python objects and
// passes the work to a vl::Link. The link's threads come back through the shared PyLinkHandler and
// its callbacks. Those threads may need the GIL, so each call here that can wait for one releases
// it first. The functions after the classes tie the threads to the end of the process.
NB_MODULE(wirelink, m) {
    // nanobind refuses None in a property setter by default. This lets callers clear a callback,
    // host or port by assigning None.
    const auto kNoneOk = nb::for_setter(nb::arg("value").none());
    m.doc() = "TCP link to the quote and order servers.";
    // The import must come first, as the classes are fetched from that module. They are the same
    // objects under a second name, so wirelink.Raw is wireformat.Raw.
    nb::module_ wireformat = nb::module_::import_("varnex.core.wireformat");
    for (const char* name : {"Raw", "ServiceSpec", "QuoteSpec", "EquityfeedSpec", "Server"})
        m.attr(name) = wireformat.attr(name);

    // Each LinkSocket is tied to one core socket, and sendall() passes that socket along. An
    // object kept across a reconnect therefore still refers to the earlier connection and doesn't
    // switch to the new one.
    nb::class_<LinkSocket>(m, "LinkSocket", "The socket of one connection of a Wirelink.")
        .def(
            "sendall",
            [](LinkSocket& s, nb::handle data) {
                // The frame is sent straight from the caller's buffer without a copy. The view
                // stays held while the GIL is released, so another thread can't resize a bytearray
                // under the send.
                Py_buffer view;
                if (PyUnicode_Check(data.ptr()) || PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
                    PyErr_Clear();
                    type_error("data", "a bytes-like object", data);
                }
                std::span<const std::uint8_t> frame(static_cast<const std::uint8_t*>(view.buf),
                                                    static_cast<std::size_t>(view.len));
                // The release guard lives inside the try block, so the GIL is held again by the
                // time the handler runs. The Python calls in the handler depend on that.
                try {
                    nb::gil_scoped_release release;
                    s.link->send(s.socket, frame);
                } catch (const vl::SendError& e) {
                    // raise_send_error() throws, so the buffer must be released before it.
                    PyBuffer_Release(&view);
                    raise_send_error(e);
                }
                PyBuffer_Release(&view);
            },
            nb::arg("data"),
            "Writes one whole frame, waiting a bounded time for the socket to take it. A frame that cannot be "
            "sent whole raises OSError and fails the connection, which then reconnects.")
        .def("fileno", [](const LinkSocket& s) { return s.socket->closed() ? -1 : s.socket->fd(); })
        .def_prop_ro("closed", [](const LinkSocket& s) { return s.socket->closed(); });

    nb::class_<LinkThread>(m, "LinkThread", "One thread of a Wirelink: whether it runs, and a wait for its end.")
        .def("is_alive", [](const LinkThread& t) { return t.state->alive(); })
        .def(
            "join",
            [](const LinkThread& t, nb::handle timeout) {
                std::optional<double> seconds;
                // An empty optional means waiting without a limit.
                if (!timeout.is_none()) seconds = nb::cast<double>(timeout);
                // A callback runs on a link thread, and joining that thread from inside it would
                // never return. The RuntimeError is what threading.Thread.join raises in the same
                // case.
                if (t.state->current()) {
                    PyErr_SetString(PyExc_RuntimeError, "cannot join current thread");
                    throw nb::python_error();
                }
                // The thread being joined may need the GIL to finish a callback, so holding it
                // here could block both sides for ever.
                nb::gil_scoped_release release;
                t.state->join(seconds);
            },
            nb::arg("timeout").none() = nb::none(),
            "Waits until the thread ends, at most `timeout` seconds when given; is_alive() tells which.")
        .def("__repr__", [](const LinkThread& t) {
            return std::string("<LinkThread ") + (t.state->alive() ? "running" : "stopped") + ">";
        });

    nb::class_<Wirelink>(m, "Wirelink", nb::type_slots(wirelink_slots),
                         "The client end of one TCP connection to a quote or order server.")
        .def(
            "__init__",
            [](Wirelink* self, nb::handle host, nb::handle port, nb::handle handshakebuffer, nb::handle accepthead,
               nb::handle alive_interval, nb::handle reconnect_interval, nb::handle on_connected,
               nb::handle on_disconnected, nb::handle on_alive, nb::handle on_message, nb::handle on_error) {
                // All values that can be refused are converted before the placement new below. A
                // bad argument thus raises while the instance is still unbuilt, and the collector
                // functions skip it.
                vl::Options opt;
                opt.host = host_value(host);
                opt.port = port_value(port);
                if (!handshakebuffer.is_none()) opt.probe = buffer_bytes(handshakebuffer, "handshakebuffer");
                opt.accept = accept_value(accepthead);
                opt.alive_interval = interval_value(alive_interval, "alive_interval");
                opt.reconnect_interval = interval_value(reconnect_interval, "reconnect_interval");
                // The handler is shared: the link calls it from its threads, and the Wirelink
                // properties read and replace the callbacks in it.
                auto handler = std::make_shared<PyLinkHandler>();
                handler->on_connected = nb::borrow(on_connected);
                handler->on_disconnected = nb::borrow(on_disconnected);
                handler->on_alive = nb::borrow(on_alive);
                handler->on_message = nb::borrow(on_message);
                handler->on_error = nb::borrow(on_error);
                // nanobind has only allocated the memory, so the object has to be constructed in
                // place before any member is assigned.
                new (self) Wirelink{};
                self->handler = handler;
                self->link = vl::Link::create(std::move(opt), handler);
                // The original objects are kept next to the converted options so that the
                // properties return what was passed in. With port 70000 the link works with -1,
                // but reading port still gives 70000.
                self->host = nb::borrow(host);
                self->port = nb::borrow(port);
                self->handshakebuffer = nb::borrow(handshakebuffer);
                self->accepthead = nb::borrow(accepthead);
                self->alive_interval = nb::borrow(alive_interval);
                self->reconnect_interval = nb::borrow(reconnect_interval);
                self->socket_object = nb::none();
            },
            nb::arg("host").none(), nb::arg("port").none(), nb::arg("handshakebuffer").none() = nb::none(),
            nb::arg("accepthead").none() = nb::tuple(), nb::arg("alive_interval") = 30, nb::arg("reconnect_interval") = 5,
            nb::arg("on_connected") = nb::none(), nb::arg("on_disonnected") = nb::none(),
            nb::arg("on_alive") = nb::none(), nb::arg("on_message") = nb::none(), nb::arg("on_error") = nb::none())
        .def_prop_rw(
            "host", [](Wirelink& w) { return w.host; },
            [](Wirelink& w, nb::handle v) {
                // The conversion comes first, so a value of the wrong type raises and leaves both
                // the link and the visible property as they were.
                auto h = host_value(v);
                w.link->set_host(std::move(h));
                w.host = nb::borrow(v);
            },
            kNoneOk)
        .def_prop_rw(
            "port", [](Wirelink& w) { return w.port; },
            [](Wirelink& w, nb::handle v) {
                // port_value() raises before either side changes. A number outside the range isn't
                // refused here: the link gets -1 and the property keeps the number.
                w.link->set_port(port_value(v));
                w.port = nb::borrow(v);
            },
            kNoneOk)
        .def_prop_ro("handshakebuffer", [](Wirelink& w) { return w.handshakebuffer; })
        .def_prop_ro("accepthead", [](Wirelink& w) { return w.accepthead; })
        .def_prop_ro("alive_interval", [](Wirelink& w) { return w.alive_interval; })
        .def_prop_ro("reconnect_interval", [](Wirelink& w) { return w.reconnect_interval; })
        .def_prop_rw(
            "on_connected", [](Wirelink& w) { return w.handler->on_connected; },
            [](Wirelink& w, nb::handle v) { w.handler->on_connected = nb::borrow(v); }, kNoneOk)
        .def_prop_rw(
            "on_disonnected", [](Wirelink& w) { return w.handler->on_disconnected; },
            [](Wirelink& w, nb::handle v) { w.handler->on_disconnected = nb::borrow(v); }, kNoneOk)
        .def_prop_rw(
            "on_alive", [](Wirelink& w) { return w.handler->on_alive; },
            [](Wirelink& w, nb::handle v) { w.handler->on_alive = nb::borrow(v); }, kNoneOk)
        .def_prop_rw(
            "on_message", [](Wirelink& w) { return w.handler->on_message; },
            [](Wirelink& w, nb::handle v) { w.handler->on_message = nb::borrow(v); }, kNoneOk)
        .def_prop_rw(
            "on_error", [](Wirelink& w) { return w.handler->on_error; },
            [](Wirelink& w, nb::handle v) { w.handler->on_error = nb::borrow(v); }, kNoneOk)
        .def_prop_ro(
            "socket",
            [](Wirelink& w) -> nb::object {
                std::shared_ptr<vl::Socket> sock = w.link->socket();
                if (!sock) return nb::none();
                // While the core socket is the same, the same LinkSocket is returned, so owners
                // can compare sockets by identity. A new connection attempt brings a new core
                // socket and with it a new wrapper.
                if (sock != w.socket_cached) {
                    w.socket_object = nb::cast(LinkSocket{w.link, sock});
                    // The pointer is moved only after the wrapper has taken its own copy on the
                    // line above.
                    w.socket_cached = std::move(sock);
                }
                return w.socket_object;
            },
            "The socket of the latest connection attempt (None before the first); owners write whole frames on "
            "it with sendall().")
        .def_prop_ro(
            "thread", [](Wirelink& w) { return thread_object(w.link->connect_thread()); },
            "The connect thread of the latest connect() (None before the first).")
        .def_prop_ro(
            "receive_thread", [](Wirelink& w) { return thread_object(w.link->receive_thread()); },
            "The receive thread of the latest successful attempt (None before the first).")
        .def_prop_ro("connected", [](Wirelink& w) { return w.link->connected(); })
        .def_prop_ro("alive", [](Wirelink& w) { return w.link->alive(); })
        .def_prop_ro("enabled", [](Wirelink& w) { return w.link->enabled(); })
        .def(
            "connect",
            [](Wirelink& w) {
                // close() is final: a later connect() does nothing and raises nothing.
                if (w.closed) return;
                // Set while the GIL is still held, so the collector can't meet a link that is
                // starting but still looks idle.
                w.started = true;
                nb::gil_scoped_release release;
                w.link->connect();
            },
            "Starts one connection attempt on a new thread and returns at once.")
        .def(
            "close",
            [](Wirelink& w) {
                // Set before the GIL is released, so a connect() from another Python thread during
                // the wait below returns at once.
                w.closed = true;
                // close() waits for threads that may be inside a Python callback. They need the
                // GIL to finish, so keeping it would deadlock.
                nb::gil_scoped_release release;
                w.link->close();
            },
            "Ends the link for good and waits for its threads; no callback follows.")
        .def(
            "_callback",
            [](Wirelink& w, nb::handle callback, nb::args args) {
                // The pointers are borrowed; the args tuple keeps the objects alive until the call
                // returns.
                std::vector<PyObject*> argv;
                argv.reserve(args.size());
                for (nb::handle a : args) argv.push_back(a.ptr());
                w.handler->call(callback, argv.data(), argv.size());
            },
            nb::arg("callback").none(), nb::arg("args"),
            "Calls callback(*args) when it is set; a failure goes to on_error.");

    // The host process ends as with foreground threads: it waits for every
    // running link thread (a link never closed keeps it running). Whatever is
    // left when the exit handlers run is closed, and from then on no link
    // thread calls into the interpreter.
    m.def("_wait_links", [] {
        for (;;) {
            bool done;
            {
                // The wait is cut into slices of 0.1 seconds with the GIL released, so callbacks
                // go on running. Between slices the GIL is back, which PyErr_CheckSignals() needs,
                // and Ctrl-C can end a wait that would otherwise last as long as a link is open.
                nb::gil_scoped_release release;
                done = vl::wait_threads(0.1);
            }
            if (done) return;
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
        }
    });
    m.def("_shutdown_links", [] {
        {
            // The inner scope gives the GIL back before stop_host_calls() runs. While the links
            // close it must be free, since their threads may still be in callbacks.
            nb::gil_scoped_release release;
            vl::close_all();
        }
        vl::stop_host_calls();
    });
    m.def("_running_threads", &vl::running_threads, "Number of link threads running in the process.");
    nb::module_ threading = nb::module_::import_("threading");
    // _register_atexit is a private function of threading, hence the test for it. Its callbacks
    // run when the interpreter starts to shut down, ahead of the atexit handlers, so _wait_links
    // comes before _shutdown_links. Where it is absent, only the closing step is registered.
    if (nb::hasattr(threading, "_register_atexit")) threading.attr("_register_atexit")(m.attr("_wait_links"));
    nb::module_::import_("atexit").attr("register")(m.attr("_shutdown_links"));

    // Connects a link whose frames go to a C++ counter only, and waits until
    // the server closes the connection: (frames, bytes, seconds). Measures the
    // core's own receive and cut speed.
    m.def(
        "_count_frames",
        [](const std::string& host, int port, nb::handle accepthead, double timeout) {
            vl::Options opt;
            opt.host = host;
            opt.port = port;
            // This reads Python objects, so it must come before the GIL is released below.
            opt.accept = accept_value(accepthead);
            // An hour can't elapse within the default timeout of 60 seconds, so a default run
            // never reaches this interval.
            opt.alive_interval = 3600;
            opt.reconnect_interval = 60;
            auto counter = std::make_shared<CountingHandler>();
            // The GIL stays released until the lambda returns. The result is a tuple of plain C++
            // numbers, which nanobind converts to Python after the guard is gone.
            nb::gil_scoped_release release;
            auto l = vl::Link::create(std::move(opt), counter);
            l->connect();
            // The result is taken before close(), so the time spent ending the link isn't counted.
            auto result = counter->wait(timeout);
            l->close();
            return result;
        },
        nb::arg("host"), nb::arg("port"), nb::arg("accepthead"), nb::arg("timeout") = 60.0);
}
