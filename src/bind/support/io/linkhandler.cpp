#include "bind/support/io/linkhandler.h"

#include "bind/support/calls/callback.h"

#include <sys/resource.h>

#include <chrono>

namespace varnex::bind {

namespace {

// Ends a link thread's Python thread state when the thread ends. Once the
// interpreter is going away the state is left alone.
void release_thread_state(void* p) {
    auto* ts = static_cast<PyThreadState*>(p);
    if (!ts || !python_usable()) return;
    PyEval_RestoreThread(ts);
    PyThreadState_Clear(ts);
    PyThreadState_DeleteCurrent();
}

// How often the calling thread has blocked of its own accord (waiting for
// the GIL among others); -1 where the system does not count it.
long voluntary_waits() noexcept {
#ifdef RUSAGE_THREAD
    rusage u;
    if (getrusage(RUSAGE_THREAD, &u) == 0) return u.ru_nvcsw;
#endif
    return -1;
}

// Whether a stretch of frames that took long held a break for the
// interpreter. It did when this thread blocked in it (a callback gave the
// GIL up); a thread that the system only preempted kept the GIL all along,
// and no other thread ran Python. `waits` is the count of the last look,
// -1 before the first one: the first slow stretch of a hold, and any where
// the system keeps no count, counts as a break.
bool held_a_break(long& waits) noexcept {
    const long now = voluntary_waits();
    const bool waited = waits < 0 || now < 0 || now != waits;
    waits = now;
    return waited;
}

}  // namespace

bool python_usable() noexcept {
    return Py_IsInitialized() && !_Py_IsFinalizing() && !link::host_calls_stopped();
}

LinkGil::LinkGil() noexcept {
    if (!python_usable()) return;
    if (PyGILState_Check()) {
        mode_ = Mode::AlreadyHeld;
        return;
    }
    link::ThreadSlot* slot = link::thread_slot();
    if (!slot) {
        gstate_ = PyGILState_Ensure();
        mode_ = Mode::GilState;
        return;
    }
    auto* ts = static_cast<PyThreadState*>(slot->value);
    if (!ts) {
        ts = PyThreadState_New(PyInterpreterState_Main());
        if (!ts) return;
        slot->value = ts;
        slot->release = &release_thread_state;
    }
    PyEval_RestoreThread(ts);
    mode_ = Mode::ThreadState;
}

LinkGil::~LinkGil() {
    if (mode_ == Mode::ThreadState)
        PyEval_SaveThread();
    else if (mode_ == Mode::GilState)
        PyGILState_Release(gstate_);
}

PyLinkHandler::PyLinkHandler()
    : on_connected(nb::none()),
      on_disconnected(nb::none()),
      on_alive(nb::none()),
      on_message(nb::none()),
      on_error(nb::none()),
      text_connected_(nb::str("recv connected")),
      text_disconnected_(nb::str("disonnected")),
      text_alive_(nb::str("recv alive")) {}

PyLinkHandler::~PyLinkHandler() {
    LinkGil gil;
    nb::object* slots[] = {&on_connected, &on_disconnected, &on_alive,        &on_message,
                           &on_error,     &text_connected_, &text_disconnected_, &text_alive_};
    if (gil) {
        sink.reset();
        for (auto* o : slots) o->reset();
    } else {
        // No interpreter to give them back to: let them go without a call.
        for (auto* o : slots) o->release();
        if (sink) new std::shared_ptr<FrameSink>(std::move(sink));
    }
}

void PyLinkHandler::report_pending() noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && tb) PyException_SetTraceback(value, tb);
    nb::object handler = on_error;  // a callback may replace it while it runs
    if (value && is_set(handler)) {
        PyObject* r = PyObject_CallOneArg(handler.ptr(), value);
        if (r)
            Py_DECREF(r);
        else
            PyErr_Clear();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

void PyLinkHandler::call(nb::handle callback, PyObject* const* args, std::size_t nargs) noexcept {
    if (!is_set(callback)) return;
    nb::object keep = nb::borrow(callback);
    PyObject* r = PyObject_Vectorcall(keep.ptr(), args, nargs, nullptr);
    if (r)
        Py_DECREF(r);
    else
        report_pending();
}

void PyLinkHandler::connected(const link::Delivery& d) noexcept {
    LinkGil gil;
    if (!gil || !d.live()) return;
    PyObject* arg = text_connected_.ptr();
    call(nb::object(on_connected), &arg, 1);
}

void PyLinkHandler::disconnected(const link::Delivery& d) noexcept {
    LinkGil gil;
    if (!gil || !d.live()) return;
    PyObject* arg = text_disconnected_.ptr();
    call(nb::object(on_disconnected), &arg, 1);
}

void PyLinkHandler::error(const link::Delivery& d, const link::Failure& failure) noexcept {
    LinkGil gil;
    if (!gil || !d.live()) return;
    nb::object callback = on_error;
    if (!is_set(callback)) return;
    try {
        nb::object exc = failure_error(failure);
        PyObject* arg = exc.ptr();
        call(callback, &arg, 1);
    } catch (nb::python_error& e) {
        e.restore();
        report_pending();
    } catch (...) {
    }
}

void PyLinkHandler::frames(const link::Delivery& d, std::span<const link::Frame> batch) noexcept {
    using Clock = std::chrono::steady_clock;
    LinkGil gil;
    if (!gil) return;
    // Frames that arrive while these are delivered go out in the same GIL
    // acquisition: giving the GIL up while frames wait would cost a full
    // switch interval to get it back from a busy thread. Python callbacks
    // give it up on request anyway; what must not run on unchecked is a hold
    // in which no Python runs (no callback set), so the hold ends once it has
    // gone kHoldBudget without a break. A stretch of frames that took longer
    // than kTurn was a break if this thread blocked in it: the interpreter had
    // its turn inside it (a callback gave the GIL to another thread). One
    // that took long only because the system preempted this thread is none:
    // the GIL stayed held, so on a loaded machine the hold would otherwise
    // run on for as long as the frames keep coming.
    auto unbroken_since = Clock::now();
    auto mark = unbroken_since;
    std::size_t since_mark = 0;
    long waits = -1;  // read at the first slow stretch only: nothing on the fast path
    // The sink in use, kept alive while a frame is in it (a callback may
    // replace the handler's); taken anew only when the handler's changes.
    std::shared_ptr<FrameSink> held = sink;
    for (;;) {
        for (const link::Frame& f : batch) {
            if (!d.live()) return;
            if (sink != held) held = sink;
            deliver(f, held.get());
            if (++since_mark == kFramesPerLook) {
                const auto now = Clock::now();
                if (now - mark > kTurn && held_a_break(waits)) unbroken_since = now;
                mark = now;
                since_mark = 0;
            }
        }
        const auto now = Clock::now();
        if (now - mark > kTurn && held_a_break(waits)) unbroken_since = now;
        if (!d.live() || now - unbroken_since >= kHoldBudget) return;
        mark = now;
        since_mark = 0;
        batch = d.more();
        if (batch.empty()) return;
    }
}

void PyLinkHandler::deliver(const link::Frame& f, FrameSink* s) noexcept {
    if (f.keepalive) {
        PyObject* arg = text_alive_.ptr();
        call(nb::object(on_alive), &arg, 1);
    } else if (s) {
        try {
            s->message(f.bytes());
        } catch (nb::python_error& e) {
            e.restore();
            report_pending();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            report_pending();
        }
    } else {
        nb::object callback = on_message;
        if (!is_set(callback)) return;
        PyObject* bytes =
            PyBytes_FromStringAndSize(reinterpret_cast<const char*>(f.data), static_cast<Py_ssize_t>(f.size));
        if (!bytes) {
            report_pending();
            return;
        }
        PyObject* r = PyObject_CallOneArg(callback.ptr(), bytes);
        Py_DECREF(bytes);
        if (r)
            Py_DECREF(r);
        else
            report_pending();
    }
}

nb::object failure_error(const link::Failure& f) {
    using Kind = link::Failure::Kind;
    nb::str text(f.text.data(), f.text.size());
    if (f.kind == Kind::Resolve) return nb::module_::import_("socket").attr("gaierror")(f.code, text);
    nb::handle os_error(PyExc_OSError);
    // OSError(errno, text) becomes its errno's subclass (ConnectionResetError, ...).
    if ((f.kind == Kind::System || f.kind == Kind::Send) && f.code != 0) return os_error(f.code, text);
    return os_error(text);
}

}  // namespace varnex::bind
