// varnex.quote.equityfeed: the stock, OTC and index quote client `Equityfeed`
// and its table of format codes `Format`.
//
// The steps of registrations, snapshot queries and link events live in the
// core (core/quote/equityfeed.h), the stream grammar in
// core/quote/equitygrammar.h; this layer holds the client's Python-visible
// state (callback slots, the list of codes, the answer queues, the settings,
// the link, the log) and lends it to the core through a host.
//
// Frames from the link go straight to the decoder (the client's frame sink):
// every frame of one read is decoded, and its records delivered, under the
// one GIL acquisition of the link's receive thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/quote/directrecord.h"
#include "bind/quote/linkfeed.h"
#include "bind/quote/servers.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/answerqueue.h"
#include "bind/support/args.h"
#include "bind/support/callback.h"
#include "bind/support/clienthost.h"
#include "bind/support/linkhandler.h"
#include "core/quote/equityfeed.h"
#include "core/quote/equitygrammar.h"
#include "core/quote/equityticks.h"

namespace nb = nanobind;
namespace q = varnex::quote;
namespace eq = varnex::quote::equity;
namespace util = varnex::util;
using namespace varnex::bind;
using namespace varnex::bind::quote;
using eq::Kind;

namespace {

// Answers kept on one queue at most; an answer beyond them is dropped (a
// query takes one, and drops what is queued before it asks).
constexpr std::size_t kMaxQueued = 64;

struct Names {
    nb::object answer_queue;
    std::array<nb::object, eq::kKindCount> response;  // result record per kind
};
Names* names = nullptr;  // kept for the life of the process

struct Equityfeed;

// The frame sink the link delivers to: this client's decoder.
class EquitySink final : public FrameSink {
public:
    explicit EquitySink(Equityfeed* feed) : feed_(feed) {}
    void message(std::span<const std::uint8_t> frame) override;
    void detach() { feed_ = nullptr; }  // GIL held

private:
    Equityfeed* feed_;
};

struct Equityfeed {
    Equityfeed();
    ~Equityfeed();

    nb::object on_error, on_connected, on_disonnected;
    std::array<nb::object, eq::kKindCount> on_kind;  // real-time callbacks, by kind
    nb::object usersettings, wirelink, logger, timeoutinterval, subscribes;

    std::array<nb::object, eq::kQueueCount> queue_objects;
    std::array<AnswerQueue*, eq::kQueueCount> queues{};
    // Queries of one queue take turns; the kind of the one asking, if any,
    // is the only kind whose answers that queue takes.
    std::array<util::Gate, eq::kQueueCount> gates;
    std::array<std::optional<Kind>, eq::kQueueCount> asking;

    q::Equityfeed core;
    std::shared_ptr<EquitySink> sink = std::make_shared<EquitySink>(this);

    eq::Scratch scratch;  // the decoder's text and fields (a nested decode uses its own)
    int decoding = 0;
    TextCache texts;
    RecordSpare<eq::kKindCount> spares;

    void decode(std::span<const std::uint8_t> frame);
    void log(std::string_view line) { write_log(logger, line); }
    void report(std::string_view text) { report_to(on_error, text); }

    template <class F>
    void each_reference(F f) {
        for (nb::object* o : {&on_error, &on_connected, &on_disonnected, &usersettings, &wirelink, &logger,
                              &timeoutinterval, &subscribes})
            f(*o);
        for (nb::object& o : on_kind) f(o);
    }
};

Equityfeed::Equityfeed()
    : on_error(nb::none()),
      on_connected(nb::none()),
      on_disonnected(nb::none()),
      usersettings(nb::none()),
      wirelink(nb::none()),
      logger(nb::none()),
      timeoutinterval(nb::int_(30)),
      subscribes(nb::list()) {
    for (nb::object& o : on_kind) o = nb::none();
    for (std::size_t i = 0; i < eq::kQueueCount; ++i) {
        queue_objects[i] = names->answer_queue();
        queues[i] = nb::inst_ptr<AnswerQueue>(queue_objects[i]);
    }
}

Equityfeed::~Equityfeed() {
    sink->detach();
    if (is_set(wirelink) && nb::isinstance<Wirelink>(wirelink)) {
        Wirelink& w = *nb::inst_ptr<Wirelink>(wirelink);
        if (w.handler && w.handler->sink == sink) w.handler->sink.reset();
    }
}

// ---- the stream decoder -------------------------------------------------------------

using Builder = nb::object (*)(q::Fields, TextCache*, PyObject**);
using TypeOf = PyTypeObject* (*)();
struct KindRecord {
    Builder build;
    TypeOf type;
};
template <class R>
constexpr KindRecord kind_record{direct_record<R>, record_type<R>};
// By kind, in the order of eq::Kind.
constexpr std::array<KindRecord, eq::kKindCount> kRecords{
    kind_record<q::BaseData>,    kind_record<q::TickData>,          kind_record<q::TickDataOpenClose>,
    kind_record<q::IndexData>,   kind_record<q::OTCBaseData>,       kind_record<q::TickData>,
    kind_record<q::TickDataOpenClose>, kind_record<q::IndexData>,
};

std::size_t queue_of(Kind k) { return static_cast<std::size_t>(eq::info(k).queue); }

struct DecodeSink {
    Equityfeed& f;

    bool wants(Kind k) const { return is_set(f.on_kind[eq::index(k)]); }

    void item(Kind k, q::Fields fields) {
        const std::size_t i = eq::index(k);
        nb::object record = kRecords[i].build(fields, &f.texts, f.spares.slot(i));
        nb::object callback = f.on_kind[i];
        PyObject* arg = record.ptr();
        PyObject* r = PyObject_Vectorcall(callback.ptr(), &arg, 1, nullptr);
        if (!r) throw nb::python_error();
        Py_DECREF(r);
        f.spares.offer(i, record);
    }

    // An answer is built (a bad one fails the frame) and queued only for a
    // query of its own kind that is waiting.
    void answer_part(Kind k, q::Fields fields) {
        nb::object record = kRecords[eq::index(k)].build(fields, &f.texts, nullptr);
        const std::size_t qi = queue_of(k);
        if (f.asking[qi] == k && f.queues[qi]->qsize() < kMaxQueued) f.queues[qi]->put(record);
    }
};

void Equityfeed::decode(std::span<const std::uint8_t> frame) {
    eq::Scratch local;
    eq::Scratch& s = decoding ? local : scratch;
    ++decoding;
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } depth{decoding};
    try {
        DecodeSink sink{*this};
        eq::decode_frame(frame, sink, s);
    } catch (const std::exception& e) {
        const std::string text = "wirelink_on_message -Exception " + failure_text(e);
        report(text);
        log(text);
    }
}

void EquitySink::message(std::span<const std::uint8_t> frame) {
    if (feed_) feed_->decode(frame);
}

// ---- arguments -----------------------------------------------------------------------

q::ItemArg make_arg(nb::handle value) {
    q::ItemArg a;
    a.shown = text_of(value);
    a.object = value.ptr();
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t n = 0;
        if (const char* u = PyUnicode_AsUTF8AndSize(value.ptr(), &n))
            a.text.emplace(u, static_cast<std::size_t>(n));
        else
            a.failure = fetch_error_text();
    } else {
        a.failure = std::string("item must be str, not ") + Py_TYPE(value.ptr())->tp_name;
    }
    return a;
}

// The code in slot 0 of an answer record (UTF-8), if it is a text.
std::optional<std::string_view> record_code(nb::handle record) {
    PyObject* code = record_slots(record.ptr())[0];
    if (!code || !PyUnicode_Check(code)) return std::nullopt;
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(code, &n);
    if (!u) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(u, static_cast<std::size_t>(n));
}

// ---- the host of the core's steps -----------------------------------------------------

class FeedHost final : public ClientHostOf<q::EquityfeedHost> {
public:
    FeedHost(nb::handle self, Equityfeed& f) : ClientHostOf(self), f_(f) {}

    nb::object answer;  // the record of a snapshot answer

    void log(const std::string& line) override { f_.log(line); }
    void report(const std::string& text) override { f_.report(text); }
    std::shared_ptr<varnex::link::Link> open_link(const char* host_key, const char* port_key,
                                                  const std::string& keepalive,
                                                  const std::bitset<256>& heads) override {
        auto l = ClientHostOf::open_link(host_key, port_key, keepalive, heads);
        if (nb::isinstance<Wirelink>(f_.wirelink)) nb::inst_ptr<Wirelink>(f_.wirelink)->handler->sink = f_.sink;
        return l;
    }

    std::string failure_text(const std::exception& e) override { return varnex::bind::failure_text(e); }
    std::string userid() override { return settings_userid(f_.usersettings); }
    double interval_seconds() override { return settings_interval(f_.usersettings); }
    bool link_connected() override { return link_is_connected(f_.wirelink); }
    void send(const std::string& frame) override { send_frame(f_.wirelink, frame); }

    void list_add(const q::ItemArg& code) override {
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(code.object)));
        const int has = PySequence_Contains(f_.subscribes.ptr(), value.ptr());
        if (has < 0) throw nb::python_error();
        if (!has) f_.subscribes.attr("append")(value);
    }
    void list_remove(const q::ItemArg& code) override {
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(code.object)));
        const int has = PySequence_Contains(f_.subscribes.ptr(), value.ptr());
        if (has < 0) throw nb::python_error();
        if (has) f_.subscribes.attr("remove")(value);
    }
    void reset_lists() override {
        f_.subscribes = nb::list();
        for (AnswerQueue* queue : f_.queues) {
            queue->clear();
            queue->interrupt();
        }
    }

    void call_guarded(const char* callback) override {
        nb::object cb = std::string_view(callback) == "on_connected" ? f_.on_connected : f_.on_disonnected;
        if (auto failure = call_caught(cb, nb::make_tuple())) f_.report(*failure);
    }

    q::Answer ask(Kind k, std::string_view item, const std::string& frame, util::SteadyClock::time_point deadline,
                  std::string& shown) override {
        const std::size_t qi = queue_of(k);
        util::Gate& gate = f_.gates[qi];
        AnswerQueue& queue = *f_.queues[qi];
        bool entered;
        {
            nb::gil_scoped_release unlocked;
            entered = gate.enter(deadline);
        }
        if (!entered) return q::Answer::Timeout;
        struct Leave {
            Equityfeed& f;
            std::size_t qi;
            ~Leave() {
                f.asking[qi].reset();
                f.gates[qi].leave();
            }
        } leave{f_, qi};

        // What an earlier query left behind is no answer to this one.
        queue.clear();
        f_.asking[qi] = k;
        send(frame);
        PyTypeObject* const type = kRecords[eq::index(k)].type();
        auto rule = [&](nb::handle entry) {
            if (Py_TYPE(entry.ptr()) != type) return false;
            const auto code = record_code(entry);
            return code && eq::answers(k, item, k, *code);
        };
        // close() wakes a waiting take; a wait between two slices then finds
        // the client switched off before it takes again.
        struct Source : AnswerSource<decltype(rule)> {
            const q::Equityfeed& core;
            auto take(nb::object& out, util::SteadyClock::time_point until) {
                using Taken = util::WaitQueue<PyObject*>::Taken;
                if (!core.enabled()) return Taken::Interrupted;
                return this->queue.take(out, until);
            }
        } source{{queue, rule}, f_.core};
        nb::object entry;
        const q::Answer a = q::await_answer(source, entry, deadline);
        if (a != q::Answer::Record) return a;
        nb::object r = nb::steal(PyObject_Repr(entry.ptr()));
        if (!r.is_valid()) throw nb::python_error();
        shown = nb::cast<std::string>(r);
        answer = std::move(entry);
        return a;
    }

private:
    Equityfeed& f_;
};

// ---- operations ----------------------------------------------------------------------

using Self = nb::pointer_and_handle<Equityfeed>;

nb::object registration(Self s, eq::Group g, bool subscribe, nb::handle item) {
    require_str(item, "item");
    FeedHost host(s.h, *s.p);
    const q::steps::Outcome o = s.p->core.registration(g, subscribe, make_arg(item), host);
    return nb::make_tuple(o.ok, py_str(o.error));
}

nb::object snapshot(Self s, Kind k, nb::handle item) {
    Equityfeed& f = *s.p;
    FeedHost host(s.h, f);
    double timeout = 30;
    if (PyLong_Check(f.timeoutinterval.ptr()) || PyFloat_Check(f.timeoutinterval.ptr())) {
        timeout = PyFloat_AsDouble(f.timeoutinterval.ptr());
        if (timeout == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
    const q::steps::Outcome o = f.core.query(k, make_arg(item), timeout, host);
    nb::object data = o.ok ? host.answer : nb::none();
    nb::object response = names->response[eq::index(k)];
    return response(nb::arg("ok") = o.ok, nb::arg("error") = py_str(o.error), nb::arg("data") = data);
}

nb::object get_subscribe(Self s) {
    Equityfeed& f = *s.p;
    if (!f.core.enabled()) return nb::none();
    FeedHost host(s.h, f);
    f.core.subscribe_lines(text_of(f.subscribes), host);
    return f.subscribes;
}

// The client as the server choice sees it.
struct EquitySide {
    Self s;
    Equityfeed& f;
    bool enabled() const { return f.core.enabled(); }
    // Before start() there is no log: the line is skipped.
    void log(std::string_view line) {
        if (is_set(f.logger)) f.log(line);
    }
    void report(std::string_view text) { f.report(text); }
    nb::handle link() const { return f.wirelink; }
    nb::handle settings() const { return f.usersettings; }
    void reconnect() {
        FeedHost host(s.h, f);
        f.core.connect(host);
    }
};

constexpr const char* kServerList = "equityfeed_server_list";

// ---- Format ------------------------------------------------------------------------------

nb::object make_format() {
    nb::dict d;
    for (const eq::FormatCode& c : eq::kFormatCodes) d[std::string(c.name).c_str()] = py_str(c.code);
    d["__module__"] = "varnex.quote.equityfeed";
    d["__doc__"] = "現貨行情訊息格式代碼 (收到的格式代碼, 與 EquityfeedSpec.TransCode 同名同值)";
    return nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))("Format", nb::make_tuple(), d);
}

// ---- garbage collection --------------------------------------------------------------------

int equityfeed_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(self)) return 0;
    int r = 0;
    nb::inst_ptr<Equityfeed>(self)->each_reference([&](nb::object& o) {
        if (!r && o.is_valid()) r = visit(o.ptr(), arg);
    });
    return r;
}

int equityfeed_clear(PyObject* self) {
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    if (!nb::inst_ready(self)) return 0;
    nb::inst_ptr<Equityfeed>(self)->each_reference([](nb::object& o) { o = nb::none(); });
    return 0;
}

PyType_Slot equityfeed_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(equityfeed_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(equityfeed_clear)},
    {0, nullptr},
};

template <class Member>
void rw(nb::class_<Equityfeed>& cls, const char* name, Member member) {
    cls.def_prop_rw(
        name, [member](Equityfeed& f) { return f.*member; },
        [member](Equityfeed& f, nb::handle v) { f.*member = nb::borrow(v); },
        nb::for_setter(nb::arg("value").none()));
}

std::string doc_of(const eq::Texts& t, bool index) {
    std::string d(t.doc);
    d += index ? "\n\nitem (str): 指數代碼" : "\n\nitem (str): 股票代碼";
    d += "\n\n回傳 (bool, str): 是否成功, 錯誤訊息";
    return d;
}

std::string index_doc(std::span<const std::string_view> codes) {
    std::string d = "\n\n指數代碼:";
    for (std::string_view c : codes) {
        d += ' ';
        d += c;
    }
    return d;
}

}  // namespace

NB_MODULE(equityfeed, m) {
    m.doc() = "現貨行情\n註冊接收即時和查詢";
    names = new Names();
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "EquityfeedSpec"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});
    names->answer_queue = m.attr("AnswerQueue");
    nb::module_ ticks = nb::module_::import_("varnex.quote.equityticks");
    for (Kind k : eq::kKinds) {
        const std::string record(eq::info(k).record), response(eq::info(k).response);
        m.attr(record.c_str()) = ticks.attr(record.c_str());
        m.attr(response.c_str()) = ticks.attr(response.c_str());
        names->response[eq::index(k)] = ticks.attr(response.c_str());
    }
    m.attr("Format") = make_format();

    nb::class_<Equityfeed> cls(m, "Equityfeed", nb::type_slots(equityfeed_slots), nb::dynamic_attr(),
                               "現貨行情\n註冊接收即時和查詢");
    cls.def(nb::init<>());
    rw(cls, "on_error", &Equityfeed::on_error);
    rw(cls, "on_connected", &Equityfeed::on_connected);
    rw(cls, "on_disonnected", &Equityfeed::on_disonnected);
    rw(cls, "_usersettings", &Equityfeed::usersettings);
    rw(cls, "_wirelink", &Equityfeed::wirelink);
    rw(cls, "logger", &Equityfeed::logger);
    rw(cls, "timeoutinterval", &Equityfeed::timeoutinterval);
    rw(cls, "subscribes", &Equityfeed::subscribes);
    cls.def_prop_rw(
        "_enabled", [](Equityfeed& f) { return f.core.enabled(); },
        [](Equityfeed& f, bool v) { f.core.set_enabled(v); });
    def_disconnect_throttle(cls);
    for (Kind k : eq::kKinds) {
        const std::size_t i = eq::index(k);
        cls.def_prop_rw(
            std::string(eq::info(k).callback).c_str(), [i](Equityfeed& f) { return f.on_kind[i]; },
            [i](Equityfeed& f, nb::handle v) { f.on_kind[i] = nb::borrow(v); },
            nb::for_setter(nb::arg("value").none()));
    }
    for (std::size_t i = 0; i < eq::kQueueCount; ++i)
        cls.def_prop_ro(std::string(eq::kQueueNames[i]).c_str(), [i](Equityfeed& f) { return f.queue_objects[i]; });

    cls.def(
        "start",
        [](Self s) {
            FeedHost host(s.h, *s.p);
            s.p->core.start(host);
        },
        "開始: 建立記錄檔與行情連線, 有權限且有主機時連線");
    cls.def("_connect", [](Self s) {
        FeedHost host(s.h, *s.p);
        s.p->core.connect(host);
    });
    cls.def(
        "close",
        [](Self s) {
            FeedHost host(s.h, *s.p);
            s.p->core.close(host);
        },
        "關閉物件 ");
    cls.def(
        "get_current_server", [](Self s) { return current_server(EquitySide{s, *s.p}); }, "目前連結主機");
    cls.def(
        "get_server_list", [](Self s) { return server_list(EquitySide{s, *s.p}, kServerList); },
        "透過可連結主機\n\n回傳 dict: key servername, value 主機物件");
    cls.def(
        "set_sever_by_name",
        [](Self s, nb::handle name) {
            EquitySide side{s, *s.p};
            return set_server_by_name(side, kServerList, name, ServerAnswers::plain);
        },
        nb::arg("servername").none(),
        "透過主機名稱切換連結主機\n\nservername (str): 主機名稱\n\n回傳 bool: True 切換連線成功, False 切換連線失敗");

    for (std::size_t gi = 0; gi < eq::kGroupCount; ++gi) {
        const auto g = static_cast<eq::Group>(gi);
        const bool index = g == eq::Group::index || g == eq::Group::otc_index;
        std::string extra;
        if (g == eq::Group::index) extra = index_doc(eq::kListedIndexCodes);
        if (g == eq::Group::otc_index) extra = index_doc(eq::kOtcIndexCodes);
        for (bool subscribe : {true, false}) {
            const eq::Texts& t = subscribe ? eq::info(g).sub : eq::info(g).unsub;
            cls.def(
                std::string(t.method).c_str(),
                [g, subscribe](Self s, nb::handle item) { return registration(s, g, subscribe, item); },
                nb::arg("item").none(), (doc_of(t, index) + extra).c_str());
        }
    }
    cls.def("get_subscribe", &get_subscribe,
            (std::string(eq::text::kGetSubscribeDoc) + "\n\n回傳 list: 註冊商品清單").c_str());

    for (Kind k : eq::kKinds) {
        cls.def(
            std::string(eq::info(k).query).c_str(), [k](Self s, nb::handle item) { return snapshot(s, k, item); },
            nb::arg("item").none());
    }

    cls.def(
        "_wirelink_on_message",
        [](Equityfeed& f, nb::handle message) {
            if (PyBytes_CheckExact(message.ptr())) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(message.ptr()));
                f.decode({p, static_cast<std::size_t>(PyBytes_GET_SIZE(message.ptr()))});
                return;
            }
            Py_buffer view;
            if (PyObject_GetBuffer(message.ptr(), &view, PyBUF_SIMPLE) != 0) {
                PyErr_Clear();
                const std::string text = std::string("wirelink_on_message -Exception a bytes-like object is "
                                                     "required, not '") +
                                         Py_TYPE(message.ptr())->tp_name + "'";
                f.report(text);
                f.log(text);
                return;
            }
            // A copy: a mutable buffer must not change under the decoder.
            std::string copy(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
            PyBuffer_Release(&view);
            f.decode({reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()});
        },
        nb::arg("message").none());
    // The link's four events, each with its one argument as text.
    using Event = void (q::Equityfeed::*)(const std::string&, q::EquityfeedHost&);
    static constexpr std::pair<const char*, Event> kEvents[] = {
        {"_wirelink_on_connected", &q::Equityfeed::link_connected},
        {"_wirelink_on_disconnected", &q::Equityfeed::link_disconnected},
        {"_wirelink_on_error", &q::Equityfeed::link_error},
        {"_wirelink_on_alive", &q::Equityfeed::link_alive},
    };
    for (const auto& [name, event] : kEvents) {
        cls.def(
            name,
            [event](Self s, nb::handle error) {
                FeedHost host(s.h, *s.p);
                (s.p->core.*event)(text_of(error), host);
            },
            nb::arg("error").none());
    }
    cls.def(
        "_callback",
        [](Equityfeed& f, nb::handle callback, nb::args args) {
            if (auto failure = call_caught(callback, args)) f.report(*failure);
        },
        nb::arg("callback").none(), nb::arg("args"), "引發註冊事件\n\ncallback 引發function\n*args 參數");
}
