// The binding side that every quote client shares (varnex.quote.homefeed,
// varnex.quote.abroadfeed, varnex.quote.equityfeed): the client's state
// (FeedState: attributes, per-kind callback slots, answer queues, gates,
// pending records, the core, the frame sink, the decoder's caches), the host
// of the core's steps over it, the caller's arguments, the link handlers and
// the garbage-collector slots.
//
// A module gives only what is its own, as the base `Own` of its
// FeedState<Own>: its registry, its decoder's scratch and what its matching
// rule keeps (see FeedState), and defines FeedState<Own>::decode. Every call
// needs the GIL.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind/quote/directrecord.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/imported.h"
#include "bind/support/clients/answerqueue.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/io/linkhandler.h"
#include "bind/support/records/record.h"
#include "bind/support/text/kept.h"
#include "core/quote/feedclient.h"
#include "core/util/waitqueue.h"

namespace varnex::bind::quote {

namespace nb = nanobind;
namespace q = varnex::quote;

// An argument as the core's steps take it; `name`, when given, names it in
// the failure of one that is no text ("<name> must be str, not int").
inline q::FeedArg make_arg(nb::handle value, const char* name = nullptr) {
    q::FeedArg a;
    a.shown = text_of(value);
    a.object = value.ptr();
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t n = 0;
        if (const char* u = PyUnicode_AsUTF8AndSize(value.ptr(), &n))
            a.text.emplace(u, static_cast<std::size_t>(n));
        else
            a.failure = fetch_error_text();
    } else if (name) {
        a.failure = std::string(name) + " must be str, not " + Py_TYPE(value.ptr())->tp_name;
    } else {
        a.failure = std::string("object of type '") + Py_TYPE(value.ptr())->tp_name + "' has no len()";
    }
    return a;
}

// The seconds a snapshot query waits: the number in `timeoutinterval`, 30
// when it holds none.
inline double timeout_of(nb::handle timeoutinterval) {
    double timeout = 30;
    if (PyLong_Check(timeoutinterval.ptr()) || PyFloat_Check(timeoutinterval.ptr())) {
        timeout = PyFloat_AsDouble(timeoutinterval.ptr());
        if (timeout == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
    return timeout;
}

// A whole-number setting as the limit of a registry: a float counts as the
// next whole number up, a number beyond 64 bits as the largest.
inline std::int64_t limit_setting(nb::handle v) {
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AS_DOUBLE(v.ptr());
        if (std::isnan(d) || d > 9e18) return INT64_MAX;  // nothing reaches it
        if (d < -9e18) return INT64_MIN;
        return static_cast<std::int64_t>(std::ceil(d));
    }
    if (!PyLong_Check(v.ptr()))
        throw std::invalid_argument(std::string("'>=' not supported between instances of 'int' and '") +
                                    Py_TYPE(v.ptr())->tp_name + "'");
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow) return overflow > 0 ? INT64_MAX : INT64_MIN;
    return n;
}

// The frame sink the link delivers to: the client's decoder.
template <class C>
class FeedSink final : public FrameSink {
public:
    explicit FeedSink(C* feed) : feed_(feed) {}
    void message(std::span<const std::uint8_t> frame) override {
        if (feed_) feed_->decode(frame);
    }
    void detach() { feed_ = nullptr; }  // GIL held

private:
    C* feed_;
};

// Unhooks a client's sink from its link (the client is going away).
template <class C>
void detach_sink(C& f) {
    f.sink->detach();
    if (is_set(f.wirelink) && nb::isinstance<Wirelink>(f.wirelink)) {
        Wirelink& w = *nb::inst_ptr<Wirelink>(f.wirelink);
        if (w.handler && w.handler->sink == f.sink) w.handler->sink.reset();
    }
}

// Every Python object `held` holds: one object, or each of an array.
template <class F>
void visit_held(nb::object& held, F& f) {
    f(held);
}
template <std::size_t N, class F>
void visit_held(std::array<nb::object, N>& held, F& f) {
    for (nb::object& o : held) f(o);
}

template <class Own>
struct FeedState;

inline VARNEX_IMPORTED(answer_queue_type, "varnex.quote.answerqueue", "AnswerQueue")

// The state of a quote client. What is the module's own comes from its base
// `Own`, which gives
//
//   using Core                       the core's steps (q::Homefeed, ...)
//   kKinds, kQueues                  its data kinds and answer queues
//   kPending                         answers gather in a pending record per kind (`temps`)
//   kTicks                           the module of its records ("varnex.quote.hometicks")
//   response(i)                      the name of kind i's result record
//   kHeld                            its members that hold Python objects (member pointers)
//   decode(state, frame)             one frame through its decoder
//
// and holds its registry, its decoder's scratch and what its matching rule
// keeps.
template <class Own>
struct FeedState final : Own {
    static constexpr std::size_t kKinds = Own::kKinds, kQueues = Own::kQueues;

    FeedState() {
        for (nb::object& o : on_kind) o = nb::none();
        for (nb::object& o : temps) o = nb::none();
        for (std::size_t i = 0; i < kQueues; ++i) {
            queue_objects[i] = answer_queue_type()();
            queues[i] = nb::inst_ptr<AnswerQueue>(queue_objects[i]);
        }
    }
    ~FeedState() { detach_sink(*this); }

    // The attributes: none at first, the query time-out 30 seconds.
    nb::object on_error = nb::none(), on_connected = nb::none(), on_disconnected = nb::none();
    nb::object usersettings = nb::none(), wirelink = nb::none(), logger = nb::none();
    nb::object timeoutinterval = nb::int_(30);
    std::array<nb::object, kKinds> on_kind;                    // real-time callbacks, by kind
    std::array<nb::object, Own::kPending ? kKinds : 0> temps;  // answers being gathered, by kind

    std::array<nb::object, kQueues> queue_objects;
    std::array<AnswerQueue*, kQueues> queues{};
    std::array<util::Gate, kQueues> gates;  // queries of one queue take turns

    typename Own::Core core;
    std::shared_ptr<FeedSink<FeedState>> sink = std::make_shared<FeedSink<FeedState>>(this);

    int decoding = 0;             // decodes running (a nested one runs inside a callback)
    TextCache texts;              // the strs of short texts its values made at once share
    RecordSpare<kKinds> spares;   // records the callbacks let go of, refilled for the next ones

    void decode(std::span<const std::uint8_t> frame) { Own::decode(*this, frame); }
    // The log and on_error as the client's own steps use them: a log that is
    // none fails as it would in the interpreter.
    void log(std::string_view line) { write_log(logger, line); }
    void report(std::string_view text) { report_to(on_error, text); }

    // Runs `f` on every object the client holds (the collector's view).
    template <class F>
    void each_held(F&& f) {
        for (nb::object* o : {&on_error, &on_connected, &on_disconnected, &usersettings, &wirelink, &logger,
                              &timeoutinterval})
            f(*o);
        visit_held(on_kind, f);
        visit_held(temps, f);
        std::apply([&](auto... member) { (visit_held(this->*member, f), ...); }, Own::kHeld);
    }

    // The result record of kind `i`, from the module of its records.
    static nb::handle response_type(std::size_t i) {
        static const std::array<nb::handle, kKinds> types = [] {
            std::array<nb::handle, kKinds> t;
            for (std::size_t k = 0; k < kKinds; ++k) t[k] = imported(Own::kTicks, std::string(Own::response(k)).c_str());
            return t;
        }();
        return types[i];
    }
};

// `_callback`: an unset callback is skipped; a failure goes to on_error as
// the client hands it (its text, or the failure itself), and to the log with
// its traceback.
template <class C>
void feed_callback(C& f, nb::handle callback, nb::handle args) {
    auto failure = call_caught_as(callback, args, f.core.callback_failure());
    if (!failure) return;
    report_value_to(f.on_error, failure->reported);
    if (is_set(f.logger)) f.log(failure->logged);
}

// The host of a quote client's core steps (Interface: a q::FeedHost), over
// the client's attributes.
template <class Interface, class C>
class FeedHostOf : public ClientHostOf<Interface> {
public:
    FeedHostOf(nb::handle self, C& f) : ClientHostOf<Interface>(self), f_(f) {}

    // Lines are skipped while the client has no log (the server choice of a
    // client that allows it before start()).
    bool quiet_before_start = false;

    // The log and on_error held in members; the frame sink on the link.
    void log(const std::string& line) override {
        if (quiet_before_start && !is_set(f_.logger)) return;
        f_.log(line);
    }
    void report(const std::string& text) override { f_.report(text); }
    std::shared_ptr<varnex::link::Link> open_link(const char* host_key, const char* port_key,
                                                  const std::string& keepalive,
                                                  const std::bitset<256>& heads) override {
        auto l = ClientHostOf<Interface>::open_link(host_key, port_key, keepalive, heads);
        // Frames go straight to this client's decoder.
        if (nb::isinstance<Wirelink>(f_.wirelink)) nb::inst_ptr<Wirelink>(f_.wirelink)->handler->sink = f_.sink;
        return l;
    }

    std::string failure_text(const std::exception& e) override { return varnex::bind::failure_text(e); }

    std::string userid() override { return client_attrs::userid(f_.usersettings); }
    double interval_seconds() override { return client_attrs::interval_seconds(f_.usersettings); }

    bool link_connected() override {
        if (nb::isinstance<Wirelink>(f_.wirelink)) return nb::inst_ptr<Wirelink>(f_.wirelink)->link->connected();
        return truth(f_.wirelink.attr("connected"));
    }

    // Through the link's send lock, the GIL released while it waits.
    void send(const std::string& frame) override {
        if (nb::isinstance<Wirelink>(f_.wirelink)) {
            std::shared_ptr<varnex::link::Link> l = nb::inst_ptr<Wirelink>(f_.wirelink)->link;
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                      frame.size());
            try {
                nb::gil_scoped_release unlocked;
                l->send(bytes);
            } catch (const varnex::link::SendError& e) {
                throw std::runtime_error("[Errno " + std::to_string(e.code()) + "] " + e.what());
            }
            return;
        }
        f_.wirelink.attr("socket").attr("sendall")(nb::bytes(frame.data(), frame.size()));
    }

    void call_guarded(varnex::client::Callback callback) override {
        nb::object cb = callback == varnex::client::Callback::Connected ? f_.on_connected : f_.on_disconnected;
        feed_callback(f_, cb, nb::make_tuple());
    }

protected:
    C& f_;
};

// One snapshot query of `owner` (quote::ask_snapshot) on its `queue` and
// `gate`: `send()` drops what the client keeps pending for the queue, if
// anything, and sends the request; records that `rule` does not take are
// passed over; `done()` runs before the next query may enter. On Record
// `answer` holds the record and `shown` its text form ("None" on Empty). The
// wait ends Interrupted when the owner closes (or is switched off).
template <class Send, class Rule, class Done>
q::Answer own_answer(const q::FeedClient& owner, util::Gate& gate, AnswerQueue& queue, Send&& send, Rule&& rule,
                     Done&& done, util::SteadyClock::time_point deadline, nb::object& answer, std::string& shown) {
    auto query = snapshot_query(queue, std::forward<Rule>(rule), owner, send, done);
    return q::ask_snapshot(query, gate, deadline, answer, shown);
}

// A real-time record to its callback; a record the callback let go is kept
// to be refilled for the next one of its kind.
template <std::size_t N>
void deliver(nb::handle callback, nb::object& record, RecordSpare<N>& spares, std::size_t kind) {
    PyObject* arg = record.ptr();
    PyObject* r = PyObject_Vectorcall(callback.ptr(), &arg, 1, nullptr);
    if (!r) throw nb::python_error();
    Py_DECREF(r);
    spares.offer(kind, record);
}

// Runs `decode(scratch...)` on the client's scratch lists, or on lists of its
// own for a decode nested in a callback; a failure is the core's
// client::message_failed, logged with its traceback (a caller's callback
// that raised shows where it broke).
template <class C, class Decode>
void guarded_decode(C& f, int& depth, Decode&& decode) {
    const bool nested = depth > 0;
    ++depth;
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } leave{depth};
    try {
        decode(nested);
    } catch (const std::exception& e) {
        varnex::client::message_failed(f, failure_text(e), failure_trace(e));
    }
}

// The client as the chart bars (barhistory.h) see it; Host is its host of
// the core's steps.
template <class C, class Host>
struct FeedSide {
    nb::pointer_and_handle<C> s;

    C& f() const { return *s.p; }
    bool enabled() const { return f().core.enabled(); }
    void log(std::string_view line) { f().log(line); }
    void report(std::string_view text) { f().report(text); }
    // Chart bars.
    nb::handle bar_webcaller() const { return f().technicalanalysisclient; }
    nb::object bar_token() const { return f().usersettings.attr("technical_analysis_token"); }
    nb::handle bar_data() const {
        static const nb::handle t = imported(C::kTicks, "BarData");
        return t;
    }
    nb::handle bar_data_response() const {
        static const nb::handle t = imported(C::kTicks, "BarDataResponse");
        return t;
    }
};

// A query's outcome as its response record: ok, error, and the answer's
// record when it succeeded (else none).
template <class Host>
nb::object query_response(nb::handle response, const q::FeedOutcome& o, const Host& host) {
    return new_record(response, {nb::bool_(o.ok), py_str(o.error), o.ok ? host.answer : nb::none()});
}

// ---- the methods every quote client has ---------------------------------------------

// The link's five handlers and `_callback`, on the core's steps through Host
// (made from the client's handle and object).
template <class Host, class C>
void def_link_handlers(nb::class_<C>& cls) {
    using Self = nb::pointer_and_handle<C>;
    cls.def(
        "_wirelink_on_message",
        [](C& f, nb::handle message) {
            if (PyBytes_CheckExact(message.ptr())) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(message.ptr()));
                f.decode({p, static_cast<std::size_t>(PyBytes_GET_SIZE(message.ptr()))});
                return;
            }
            Py_buffer view;
            if (PyObject_GetBuffer(message.ptr(), &view, PyBUF_SIMPLE) != 0) {
                PyErr_Clear();
                varnex::client::message_failed(
                    f, std::string("a bytes-like object is required, not '") + Py_TYPE(message.ptr())->tp_name + "'");
                return;
            }
            // A copy: a mutable buffer must not change under the decoder.
            std::string copy(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
            PyBuffer_Release(&view);
            f.decode({reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()});
        },
        nb::arg("message").none());
    // The link's four events, each with its one argument as text.
    auto event = [&cls](const char* name, const char* arg, auto step) {
        cls.def(
            name,
            [step](Self s, nb::handle text) {
                Host host(s.h, *s.p);
                step(s.p->core, text_of(text), host);
            },
            nb::arg(arg).none());
    };
    event("_wirelink_on_connected", "msg",
          [](auto& core, const std::string& t, Host& h) { core.link_connected(t, h); });
    event("_wirelink_on_disconnected", "msg",
          [](auto& core, const std::string& t, Host& h) { core.link_disconnected(t, h); });
    event("_wirelink_on_error", "error", [](auto& core, const std::string& t, Host& h) { core.link_error(t, h); });
    event("_wirelink_on_alive", "msg", [](auto& core, const std::string& t, Host& h) { core.link_alive(t, h); });
    cls.def(
        "_callback",
        [](C& f, nb::handle callback, nb::args args) { feed_callback(f, callback, args); },
        nb::arg("callback").none(), nb::arg("args"), "引發註冊事件\n\ncallback 引發function\n*args 參數");
}

// A read-write attribute over `get` and `set`, typed `type` in the stubs
// when given (none allowed).
template <class C, class Get, class Set>
void def_rw(nb::class_<C>& cls, const char* name, Get&& get, Set&& set, const char* type) {
    if (!type) {
        cls.def_prop_rw(name, std::forward<Get>(get), std::forward<Set>(set), nb::for_setter(nb::arg("value").none()));
        return;
    }
    const std::string n(name), t(type);
    cls.def_prop_rw(name, std::forward<Get>(get), std::forward<Set>(set),
                    nb::for_getter(nb::sig(keep_name("def " + n + "(self, /) -> " + t))),
                    nb::for_setter(nb::sig(keep_name("def " + n + "(self, value: " + t + ", /) -> None"))),
                    nb::for_setter(nb::arg("value").none()));
}

// A read-write attribute over an nb::object member (none allowed), typed
// `type` in the stubs when given.
template <class C>
void rw(nb::class_<C>& cls, const char* name, std::type_identity_t<nb::object C::*> member,
        const char* type = nullptr) {
    def_rw(
        cls, name, [member](C& f) { return f.*member; }, [member](C& f, nb::handle v) { f.*member = nb::borrow(v); },
        type);
}

// start(), _connect(), close(), the throttle's two attributes, and the
// attributes every quote client has.
template <class Host, class C>
void def_feed_client(nb::class_<C>& cls, const char* start_doc, const char* close_doc) {
    using Self = nb::pointer_and_handle<C>;
    // what on_error gets of a raising callback, as the client's core says
    static const std::string on_error = error_slot_type(decltype(C::core){}.callback_failure()),
                             on_link = slot_type("");
    rw(cls, "on_error", &C::on_error, on_error.c_str());
    rw(cls, "on_connected", &C::on_connected, on_link.c_str());
    rw(cls, "on_disonnected", &C::on_disconnected, on_link.c_str());
    rw(cls, "_usersettings", &C::usersettings);
    rw(cls, "_wirelink", &C::wirelink);
    rw(cls, "logger", &C::logger);
    if constexpr (requires { &C::technicalanalysisclient; })
        rw(cls, "technicalanalysisclient", &C::technicalanalysisclient);
    rw(cls, "timeoutinterval", &C::timeoutinterval, "float");
    cls.def(
        "start",
        [](Self s) {
            Host host(s.h, *s.p);
            s.p->core.start(host);
        },
        nb::sig("def start(self) -> None"), start_doc);
    cls.def("_connect", [](Self s) {
        Host host(s.h, *s.p);
        s.p->core.connect(host);
    });
    cls.def(
        "close",
        [](Self s) {
            Host host(s.h, *s.p);
            s.p->core.close(host);
        },
        nb::sig("def close(self) -> None"), close_doc);
    cls.def_prop_rw(
        "_enabled", [](C& f) { return f.core.enabled(); }, [](C& f, bool v) { f.core.set_enabled(v); });
    def_disconnect_throttle(cls);
}

// A read-write attribute over the element `i` of an array member, typed
// `type` in the stubs when given.
template <class C, class Owner, std::size_t N>
void rw_at(nb::class_<C>& cls, const char* name, std::array<nb::object, N> Owner::*member, std::size_t i,
           const char* type = nullptr) {
    static_assert(std::is_base_of_v<Owner, C>);
    def_rw(
        cls, name, [member, i](C& f) { return (f.*member)[i]; },
        [member, i](C& f, nb::handle v) { (f.*member)[i] = nb::borrow(v); }, type);
}

// The real-time callback slot `name` of the record type `module.record`
// (element `i` of the client's `on_kind`).
template <class C, class Owner, std::size_t N>
void def_record_slot(nb::class_<C>& cls, std::string_view name, std::array<nb::object, N> Owner::*member,
                     std::size_t i, std::string_view module, std::string_view record) {
    const char* type = keep_name(slot_type(std::string(module) + "." + std::string(record)));
    rw_at(cls, keep_name(std::string(name)), member, i, type);
}

// The attributes of the data kind `i` of a client whose kinds each have an
// answer queue and a pending record: its real-time callback slot
// `callback`, taking a `module.record`, `<member>_queue` (read-only) and
// `<member>_temp`.
template <class C>
void def_kind_attributes(nb::class_<C>& cls, std::size_t i, std::string_view callback, std::string_view member,
                         std::string_view module, std::string_view record) {
    def_record_slot(cls, callback, &C::on_kind, i, module, record);
    const std::string m(member);
    cls.def_prop_ro(keep_name(m + "_queue"), [i](C& f) { return f.queue_objects[i]; });
    rw_at(cls, keep_name(m + "_temp"), &C::temps, i);
}

// ---- garbage collection ----------------------------------------------------------------

template <class C>
int feed_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(self)) return 0;
    int failed = 0;
    nb::inst_ptr<C>(self)->each_held([&](nb::object& o) {
        if (!failed && o.is_valid()) failed = visit(o.ptr(), arg);
    });
    return failed;
}

template <class C>
int feed_clear(PyObject* self) {
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    if (!nb::inst_ready(self)) return 0;
    nb::inst_ptr<C>(self)->each_held([](nb::object& o) { o = nb::none(); });
    return 0;
}

template <class C>
PyType_Slot feed_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(feed_traverse<C>)},
    {Py_tp_clear, reinterpret_cast<void*>(feed_clear<C>)},
    {0, nullptr},
};

}  // namespace varnex::bind::quote
