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
#include "bind/support/clients/answerqueue.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/io/linkhandler.h"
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

// What is the stock client's own: one list of codes, and, by answer queue,
// the kind of the query waiting on it (the only kind that queue takes).
struct Equity {
    using Core = q::Equityfeed;
    static constexpr std::size_t kKinds = eq::kKindCount, kQueues = eq::kQueueCount;
    static constexpr bool kPending = false;
    static constexpr const char* kTicks = "varnex.quote.equityticks";
    static std::string_view response(std::size_t i) { return eq::info(eq::kKinds[i]).response; }

    nb::object subscribes = nb::list();
    static constexpr auto kHeld = std::make_tuple(&Equity::subscribes);
    static void decode(FeedState<Equity>& f, std::span<const std::uint8_t> frame);

    std::array<std::optional<Kind>, kQueues> asking;
    eq::Scratch scratch;  // the decoder's text and fields (a nested decode uses its own)
};
using Equityfeed = FeedState<Equity>;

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

void Equity::decode(Equityfeed& f, std::span<const std::uint8_t> frame) {
    guarded_decode(f, f.decoding, [&](bool nested) {
        DecodeSink sink{f};
        if (!nested) {
            eq::decode_frame(frame, sink, f.scratch);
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
    return query_response(Equityfeed::response_type(eq::index(k)), o, host);
}

nb::object get_subscribe(Self s) {
    Equityfeed& f = *s.p;
    if (!f.core.enabled()) return nb::none();
    FeedHost host(s.h, f);
    f.core.subscribe_lines(text_of(f.subscribes), host);
    return f.subscribes;
}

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
    d += "\n\n回傳 (bool, str): 是否成功, 錯誤訊息 (無權限、未連線或送出失敗, 同時通知 on_error)";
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
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "EquityfeedSpec"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});
    nb::module_ ticks = nb::module_::import_("varnex.quote.equityticks");
    for (Kind k : eq::kKinds) {
        const std::string record(eq::info(k).record), response(eq::info(k).response);
        m.attr(record.c_str()) = ticks.attr(record.c_str());
        m.attr(response.c_str()) = ticks.attr(response.c_str());
        Equityfeed::response_type(eq::index(k)) = ticks.attr(response.c_str());
    }
    m.attr("Format") = make_format();

    nb::class_<Equityfeed> cls(m, "Equityfeed", nb::type_slots(feed_slots<Equityfeed>), nb::dynamic_attr(),
                               "現貨行情\n註冊接收即時和查詢");
    cls.def(nb::init<>());
    def_feed_client<FeedHost>(cls, "開始: 建立記錄檔與行情連線, 有權限且有主機時連線", "關閉物件 ");
    rw(cls, "subscribes", &Equityfeed::subscribes, "list[str]");
    for (Kind k : eq::kKinds)
        def_record_slot(cls, eq::info(k).callback, &Equityfeed::on_kind, eq::index(k), "varnex.quote.equityticks",
                        eq::info(k).record);
    for (std::size_t i = 0; i < eq::kQueueCount; ++i)
        cls.def_prop_ro(std::string(eq::kQueueNames[i]).c_str(), [i](Equityfeed& f) { return f.queue_objects[i]; });

    def_server_choice<FeedHost>(cls, ServerAnswers::plain, true,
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
                nb::sig(keep_name("def " + std::string(t.method) + "(self, item: str) -> tuple[bool, str]")),
                nb::arg("item").none(), (doc_of(t, index) + extra).c_str());
        }
    }
    cls.def("get_subscribe", &get_subscribe, nb::sig("def get_subscribe(self) -> list[str] | None"),
            (std::string(eq::text::kGetSubscribeDoc) + "\n\n回傳 list: 註冊商品清單 (清單本身); 無權限時 None").c_str());

    for (Kind k : eq::kKinds) {
        const eq::KindInfo& ki = eq::info(k);
        const std::string query(ki.query), record(ki.record), response(ki.response);
        cls.def(
            query.c_str(), [k](Self s, nb::handle item) { return snapshot(s, k, item); },
            nb::sig(keep_name("def " + query + "(self, item: str) -> varnex.quote.equityticks." + response)),
            nb::arg("item").none(),
            ("查詢 " + record + " 的最新資料 (等待至多 timeoutinterval 秒)\n\n"
             "item (str): 股票或指數代碼\n\n"
             "回傳 " + response + ": ok, error, data (" + record +
             "); 無權限、未連線、逾時或送出失敗時 ok 為 False, error 為原因 (同時通知 on_error)")
                .c_str());
    }

    def_link_handlers<FeedHost>(cls);
}
