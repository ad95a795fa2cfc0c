// varnex.quote.equityfeed: the stock, OTC and index quote client `Equityfeed`
// and its table of format codes `Format`.
//
// The steps of registrations, snapshot queries and link events live in the
// core (core/quote/equityfeed.h over core/quote/feedclient.h), the stream
// grammar in core/quote/equitygrammar.h; this layer holds the client's
// Python-visible state (callback slots, the list of codes, the answer queues,
// the settings, the link, the log) and lends it to the core through a host
// (bind/quote/feedclient.h, shared with the other quote clients).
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
#include "bind/quote/feedclient.h"
#include "bind/quote/servers.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/answerqueue.h"
#include "bind/support/args.h"
#include "bind/support/callback.h"
#include "bind/support/clienthost.h"
#include "bind/support/linkhandler.h"
#include "core/quote/equityfeed.h"
#include "core/quote/equitygrammar.h"
#include "core/quote/equitylayout.h"

namespace nb = nanobind;
namespace q = varnex::quote;
namespace eq = varnex::quote::equity;
namespace util = varnex::util;
using namespace varnex::bind;
using namespace varnex::bind::quote;
using eq::Kind;

namespace {

struct Names {
    nb::object answer_queue;
    std::array<nb::object, eq::kKindCount> response;  // result record per kind
};
Names* names = nullptr;  // kept for the life of the process

struct Equityfeed : FeedAttributes {
    Equityfeed();
    ~Equityfeed() { detach_sink(*this); }

    std::array<nb::object, eq::kKindCount> on_kind;  // real-time callbacks, by kind, none at first
    nb::object subscribes = nb::list();

    std::array<nb::object, eq::kQueueCount> queue_objects;
    std::array<AnswerQueue*, eq::kQueueCount> queues{};
    // Queries of one queue take turns; the kind of the one asking, if any,
    // is the only kind whose answers that queue takes.
    std::array<util::Gate, eq::kQueueCount> gates;
    std::array<std::optional<Kind>, eq::kQueueCount> asking;

    q::Equityfeed core;
    std::shared_ptr<FeedSink<Equityfeed>> sink = std::make_shared<FeedSink<Equityfeed>>(this);

    eq::Scratch scratch;  // the decoder's text and fields (a nested decode uses its own)
    int decoding = 0;
    TextCache texts;
    RecordSpare<eq::kKindCount> spares;

    void decode(std::span<const std::uint8_t> frame);
    void log(std::string_view line) { write_log(logger, line); }
    void report(std::string_view text) { report_to(on_error, text); }

    std::array<nb::object*, 8 + eq::kKindCount> references() {
        std::array<nb::object*, 8 + eq::kKindCount> out{};
        std::size_t n = 0;
        for (nb::object* o : {&on_error, &on_connected, &on_disonnected, &usersettings, &wirelink, &logger,
                              &timeoutinterval, &subscribes})
            out[n++] = o;
        for (nb::object& o : on_kind) out[n++] = &o;
        return out;
    }
};

Equityfeed::Equityfeed() {
    for (nb::object& o : on_kind) o = nb::none();
    for (std::size_t i = 0; i < eq::kQueueCount; ++i) {
        queue_objects[i] = names->answer_queue();
        queues[i] = nb::inst_ptr<AnswerQueue>(queue_objects[i]);
    }
}

// ---- the stream decoder -------------------------------------------------------------

// The decoder hands over CP950 fields (bodies are cut without being
// decoded); a record decodes the texts it makes.
template <class R>
nb::object build_record(q::Fields fields, TextCache* cache, PyObject** spare) {
    return direct_record<R>(Cp950Fields{fields, {}, cache}, spare);
}

using Builder = nb::object (*)(q::Fields, TextCache*, PyObject**);
// The same record from a part's fields still joined (the real-time path):
// the record keeps them and cuts them in one pass.
using CutBuilder = nb::object (*)(std::string_view, char, TextCache*, PyObject**);
using TypeOf = PyTypeObject* (*)();
struct KindRecord {
    Builder build;
    CutBuilder cut;
    TypeOf type;
};
template <class R>
constexpr KindRecord kind_record{build_record<R>, direct_record_cut<R, TextCodec::cp950>, record_type<R>};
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
        deliver(f.on_kind[i], record, f.spares, i);
    }
    void item_text(Kind k, std::string_view text, char sep) {
        const std::size_t i = eq::index(k);
        nb::object record = kRecords[i].cut(text, sep, &f.texts, f.spares.slot(i));
        deliver(f.on_kind[i], record, f.spares, i);
    }

    // An answer is built (a bad one fails the frame) and queued only for a
    // query of its own kind that is waiting.
    void answer_part(Kind k, q::Fields fields) {
        nb::object record = kRecords[eq::index(k)].build(fields, &f.texts, nullptr);
        const std::size_t qi = queue_of(k);
        if (f.asking[qi] == k) f.queues[qi]->put(record);
    }
};

void Equityfeed::decode(std::span<const std::uint8_t> frame) {
    guarded_decode(*this, decoding, [&](bool nested) {
        DecodeSink sink{*this};
        if (!nested) {
            eq::decode_frame(frame, sink, scratch);
            return;
        }
        eq::Scratch local;
        eq::decode_frame(frame, sink, local);
    });
}

// ---- arguments -----------------------------------------------------------------------

// The code in slot 0 of an answer record (UTF-8), if it is a text.
std::optional<std::string_view> record_code(nb::handle record) { return slot_text(record_slots(record.ptr())[0]); }

// ---- the host of the core's steps -----------------------------------------------------

class FeedHost final : public FeedHostOf<q::EquityfeedHost, Equityfeed> {
public:
    using FeedHostOf::FeedHostOf;

    nb::object answer;  // the record of a snapshot answer

    void list_add(const q::FeedArg& code) override {
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(code.object)));
        const int has = PySequence_Contains(f_.subscribes.ptr(), value.ptr());
        if (has < 0) throw nb::python_error();
        if (!has) f_.subscribes.attr("append")(value);
    }
    void list_remove(const q::FeedArg& code) override {
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(code.object)));
        const int has = PySequence_Contains(f_.subscribes.ptr(), value.ptr());
        if (has < 0) throw nb::python_error();
        if (has) f_.subscribes.attr("remove")(value);
    }
    void reset_kinds() override {
        f_.subscribes = nb::list();
        for (AnswerQueue* queue : f_.queues) {
            queue->clear();
            queue->interrupt();
        }
    }

    q::Answer ask(Kind k, std::string_view item, const std::string& frame, util::SteadyClock::time_point deadline,
                  std::string& shown) override {
        const std::size_t qi = queue_of(k);
        PyTypeObject* const type = kRecords[eq::index(k)].type();
        auto rule = [&](nb::handle entry) {
            if (Py_TYPE(entry.ptr()) != type) return false;
            const auto code = record_code(entry);
            return code && eq::answers(k, item, k, *code);
        };
        // While this query waits, its queue takes answers of its kind alone.
        return own_answer(
            f_.core, f_.gates[qi], *f_.queues[qi],
            [&] {
                f_.asking[qi] = k;
                send(frame);
            },
            rule, [&] { f_.asking[qi].reset(); }, deadline, answer, shown);
    }
};

// ---- operations ----------------------------------------------------------------------

using Self = nb::pointer_and_handle<Equityfeed>;

nb::object registration(Self s, eq::Group g, bool subscribe, nb::handle item) {
    require_str(item, "item");
    FeedHost host(s.h, *s.p);
    const q::FeedOutcome o = s.p->core.registration(g, subscribe, make_arg(item, "item"), host);
    return nb::make_tuple(o.ok, py_str(o.error));
}

nb::object snapshot(Self s, Kind k, nb::handle item) {
    Equityfeed& f = *s.p;
    FeedHost host(s.h, f);
    const q::FeedOutcome o = f.core.query(k, make_arg(item, "item"), timeout_of(f.timeoutinterval), host);
    return query_response(names->response[eq::index(k)], o, host);
}

nb::object get_subscribe(Self s) {
    Equityfeed& f = *s.p;
    if (!f.core.enabled()) return nb::none();
    FeedHost host(s.h, f);
    f.core.subscribe_lines(text_of(f.subscribes), host);
    return f.subscribes;
}

// The client as the server choice sees it. Before start() there is no log:
// its lines are skipped.
struct EquitySide : FeedSide<Equityfeed, FeedHost> {
    void log(std::string_view line) {
        if (is_set(f().logger)) f().log(line);
    }
};
EquitySide side_of(Self s) { return EquitySide{{s, nb::handle(), nb::handle()}}; }

constexpr const char* kServerList = "equityfeed_server_list";

// ---- Format ------------------------------------------------------------------------------

nb::object make_format() {
    nb::dict d;
    for (const eq::FormatCode& c : eq::kFormatCodes) d[std::string(c.name).c_str()] = py_str(c.code);
    d["__module__"] = "varnex.quote.equityfeed";
    d["__doc__"] = "現貨行情訊息格式代碼 (收到的格式代碼, 與 EquityfeedSpec.TransCode 同名同值)";
    return nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))("Format", nb::make_tuple(), d);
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

    nb::class_<Equityfeed> cls(m, "Equityfeed", nb::type_slots(feed_slots<Equityfeed>), nb::dynamic_attr(),
                               "現貨行情\n註冊接收即時和查詢");
    cls.def(nb::init<>());
    def_feed_client<FeedHost>(cls, "開始: 建立記錄檔與行情連線, 有權限且有主機時連線", "關閉物件 ");
    rw(cls, "subscribes", &Equityfeed::subscribes);
    for (Kind k : eq::kKinds) {
        const std::size_t i = eq::index(k);
        rw_at(cls, keep_name(std::string(eq::info(k).callback)), &Equityfeed::on_kind, i);
    }
    for (std::size_t i = 0; i < eq::kQueueCount; ++i)
        cls.def_prop_ro(std::string(eq::kQueueNames[i]).c_str(), [i](Equityfeed& f) { return f.queue_objects[i]; });

    def_server_choice(cls, side_of, kServerList, ServerAnswers::plain,
                      {"目前連結主機", "透過可連結主機\n\n回傳 dict: key servername, value 主機物件",
                       "透過主機名稱切換連結主機\n\nservername (str): 主機名稱\n\n"
                       "回傳 bool: True 切換連線成功, False 切換連線失敗"});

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

    def_link_handlers<FeedHost>(cls);
}
