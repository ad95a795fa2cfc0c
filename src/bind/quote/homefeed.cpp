// varnex.quote.homefeed: the domestic futures and options quote client
// `Homefeed` and its message-kind codes `Format`.
//
// The steps of registrations, snapshot queries and link events live in the
// core (core/quote/homefeed.h), the stream grammar in
// core/quote/homedecoder.h; this layer holds the client's Python-visible
// state (callback slots, registries, answer queues, pending records, the
// settings, the link, the log) and lends it to the core through a Host.
//
// Frames from the link go straight to the decoder: start() gives the link
// this client's frame sink, so every frame of one read is decoded, and its
// records delivered, under the one GIL acquisition of the link's receive
// thread, without a bytes object or a Python-level call in between.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bind/quote/barhistory.h"
#include "bind/quote/directrecord.h"
#include "bind/quote/feedclient.h"
#include "bind/quote/servers.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/clients/answerqueue.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/text/json.h"
#include "bind/support/io/linkhandler.h"
#include "bind/support/io/logger.h"
#include "bind/support/records/record.h"
#include "core/quote/barhistory.h"
#include "core/quote/homefeed.h"
#include "core/quote/homedecoder.h"
#include "core/quote/homelayout.h"
#include "core/util/messages.h"

namespace nb = nanobind;
namespace q = varnex::quote;
namespace home = varnex::quote::home;
namespace util = varnex::util;
using namespace varnex::bind;
using namespace varnex::bind::quote;
using home::Kind;

namespace {

// ---- the client ----------------------------------------------------------------------

// What is the domestic client's own: a registry per kind and the chart-bar
// client.
struct Home {
    using Core = q::Homefeed;
    // Queues are counted like kinds: a kind's answer queue, pending record, gate and registry all
    // sit at the one number home::index gives, so the host and the decoder find them without a
    // second mapping.
    static constexpr std::size_t kKinds = home::kKindCount, kQueues = home::kKindCount;
    static constexpr bool kPending = true;
    static constexpr const char* kTicks = "varnex.quote.hometicks";
    // Here `i` indexes home::kKinds, while snapshot comes with home::index(k). The two agree only
    // as long as kKinds lists the kinds in index order.
    static std::string_view response(std::size_t i) { return home::info(home::kKinds[i]).response; }

    // A default nb::object is null, and the host hands these straight to calls such as
    // PyObject_Size, so each kind gets a list of its own before any method can run.
    Home() {
        for (nb::object& o : subscribes) o = nb::list();
    }

    // Held as plain objects, not nb::list, because the module exposes them as writable attributes:
    // Python code may put another object here. The host therefore goes through the generic size,
    // contains, `append` and `remove` calls instead of the list macros.
    std::array<nb::object, kKinds> subscribes;  // the registries, by kind
    nb::object technicalanalysisclient = nb::none();
    // Names the members of this struct that own Python references, as member pointers. `fields` is
    // left out because it holds only text views.
    static constexpr auto kHeld = std::make_tuple(&Home::subscribes, &Home::technicalanalysisclient);
    static void decode(FeedState<Home>& f, std::span<const std::uint8_t> frame);

    // The decoder's field list (a nested decode, from inside a callback,
    // uses one of its own).
    std::vector<std::string_view> fields;
};
using Homefeed = FeedState<Home>;

// ---- the host of the core's steps -----------------------------------------------------

class FeedHost final : public FeedHostOf<q::HomefeedHost, Homefeed> {
public:
    using FeedHostOf::FeedHostOf;

    nb::object answer;  // the record of a snapshot answer

    // Looked up on usersettings at every call and not stored in the host, so the value in force at
    // that moment is the one that counts.
    std::int64_t max_reg_counts() override { return limit_setting(f_.usersettings.attr("hoemfeed_max_reg_counts")); }

    // PyObject_Size gives -1 with an error set when the object has no length. That must be thrown
    // before the cast, which would turn it into a huge size.
    std::size_t registry_size(Kind k) override {
        const Py_ssize_t n = PyObject_Size(f_.subscribes[home::index(k)].ptr());
        if (n < 0) throw nb::python_error();
        return static_cast<std::size_t>(n);
    }

    // Adds an id at most once: registering the same text twice leaves one entry, since membership
    // is by Python equality and not by identity. New ids go to the end, so the registry keeps the
    // order of registration.
    void registry_add(Kind k, const q::FeedArg& id) override {
        nb::handle reg = f_.subscribes[home::index(k)];
        // The core carries the argument as an untyped pointer; it is the Python object itself,
        // only borrowed here. `append` makes the registry's own reference to it.
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(id.object)));
        const int has = PySequence_Contains(reg.ptr(), value.ptr());
        // A failed comparison gives -1, which would count as true below, so the error is taken out
        // first.
        if (has < 0) throw nb::python_error();
        if (!has) reg.attr("append")(value);
    }

    // Asks for membership first because a list's `remove` raises ValueError for a missing item. An
    // id that was not registered is thus left alone without an error.
    void registry_remove(Kind k, const q::FeedArg& id) override {
        nb::handle reg = f_.subscribes[home::index(k)];
        nb::handle value(static_cast<PyObject*>(const_cast<void*>(id.object)));
        const int has = PySequence_Contains(reg.ptr(), value.ptr());
        if (has < 0) throw nb::python_error();
        if (has) reg.attr("remove")(value);
    }

    // PySequence_List makes a new list even when given a list, so the loop below and the core's
    // later steps work on a fixed set of entries, whatever Python code does to the registry in the
    // meantime.
    std::vector<q::FeedArg> registry_items(Kind k) override {
        // A copy of the list taken now; the entries stay alive in `held_`.
        nb::object copy = nb::steal(PySequence_List(f_.subscribes[home::index(k)].ptr()));
        if (!copy.is_valid()) throw nb::python_error();
        held_.push_back(copy);
        std::vector<q::FeedArg> out;
        for (nb::handle item : nb::borrow<nb::list>(copy)) out.push_back(make_arg(item));
        return out;
    }

    // Registries are replaced, not emptied: a list that Python code got earlier from a getter
    // keeps its entries but no longer belongs to the client. Each queue is cleared before it is
    // interrupted, so no answer from before the reset is still in it at the interrupt. One loop
    // serves all three because they share the kind index.
    void reset_kinds() override {
        for (std::size_t i = 0; i < home::kKindCount; ++i) {
            f_.temps[i] = nb::none();
            f_.subscribes[i] = nb::list();
            f_.queues[i]->clear();
            f_.queues[i]->interrupt();
        }
    }

    q::Answer ask(Kind k, std::string_view productid, const std::string& frame,
                  util::SteadyClock::time_point deadline, std::string& shown) override;

private:
    // One copy for each registry_items call, added and not overwritten, so the object pointers in
    // the results of earlier calls also stay valid for as long as the host lives.
    std::vector<nb::object> held_;
};

using TypeOf = PyTypeObject* (*)();
// In home::index order, like the two builder tables below; an entry out of place would still
// compile, but ask would then look for another kind's record. Functions are stored because the
// type objects are fetched at the time of the call, not known as constants.
constexpr std::array<TypeOf, home::kKindCount> kRecordTypes{
    record_type<q::DTickDataTrade>, record_type<q::DTickDataHighLow>,  record_type<q::DTickDataBeforeTrade>,
    record_type<q::DTickDataOpen>,  record_type<q::DIndexData>,        record_type<q::DTickDataBidOffer>,
    record_type<q::DTickDataBeforeBidOffer>, record_type<q::DTickDataSettle>,
};

q::Answer FeedHost::ask(Kind k, std::string_view productid, const std::string& frame,
                        util::SteadyClock::time_point deadline, std::string& shown) {
    const std::size_t i = home::index(k);
    // A domestic answer is the record of the asked kind whose first field
    // names the product.
    PyTypeObject* const type = kRecordTypes[i]();
    return own_answer(
        f_.core, f_.gates[i], *f_.queues[i],
        [&] {
            // Drops a part left over from an earlier query whose end never came; otherwise
            // answer_end could queue that old record as the answer to this one. It has to happen
            // before the send, since the reply may be decoded as soon as the frame is out.
            f_.temps[i] = nb::none();
            send(frame);
        },
        [&](nb::handle entry) { return answers_product(entry, type, 0, productid); }, [] {}, deadline, answer,
        shown);
}

// ---- the stream decoder -------------------------------------------------------------

using Builder = nb::object (*)(q::Fields, TextCache*, PyObject**);
// The last argument of a builder is the place of a spare record that it may refill, or null to
// have a new record made.
constexpr std::array<Builder, home::kKindCount> kBuilders{
    direct_record<q::DTickDataTrade>,         // i020
    direct_record<q::DTickDataHighLow>,       // i021
    direct_record<q::DTickDataBeforeTrade>,   // i022
    direct_record<q::DTickDataOpen>,          // i023
    direct_record<q::DIndexData>,             // i060
    direct_record<q::DTickDataBidOffer>,      // i080
    direct_record<q::DTickDataBeforeBidOffer>,  // i082
    direct_record<q::DTickDataSettle>,        // i072
};

// The same records from an item's text (the decoder's real-time path).
using CutBuilder = nb::object (*)(std::string_view, char, TextCache*, PyObject**);
// Must keep the order of kBuilders: item and item_text choose by the same index, and a difference
// would give the callback of one kind the records of another.
constexpr std::array<CutBuilder, home::kKindCount> kCutBuilders{
    direct_record_cut<q::DTickDataTrade>,       direct_record_cut<q::DTickDataHighLow>,
    direct_record_cut<q::DTickDataBeforeTrade>, direct_record_cut<q::DTickDataOpen>,
    direct_record_cut<q::DIndexData>,           direct_record_cut<q::DTickDataBidOffer>,
    direct_record_cut<q::DTickDataBeforeBidOffer>, direct_record_cut<q::DTickDataSettle>,
};

// Receives what home::decode_frame finds in one frame and sends it one of two ways. Real-time
// items become records that go to the kind's callback at once; the parts of a snapshot answer wait
// in `temps` until the answer's end moves them into the kind's queue, where ask is waiting for
// them.
struct DecodeSink {
    Homefeed& f;

    // Lets the decoder learn that a kind has no callback before a record is built that nobody
    // would receive.
    bool wants(Kind k) const { return is_set(f.on_kind[home::index(k)]); }

    // Spares are kept by kind because a record can only be refilled as its own type. The same slot
    // number goes to deliver, along with the record just built.
    void item_text(Kind k, std::string_view text, char sep) {
        const std::size_t i = home::index(k);
        nb::object record = kCutBuilders[i](text, sep, &f.texts, f.spares.slot(i));
        deliver(f.on_kind[i], record, f.spares, i);
    }

    void item(Kind k, q::Fields fields) {
        const std::size_t i = home::index(k);
        nb::object record = kBuilders[i](fields, &f.texts, f.spares.slot(i));
        deliver(f.on_kind[i], record, f.spares, i);
    }

    // Built without a spare, since this record goes to the caller of a query and must not be one
    // that the stream refills. Each part replaces the one before it: after parts A and B, the end
    // of the answer queues B.
    void answer_part(Kind k, q::Fields fields) {
        f.temps[home::index(k)] = kBuilders[home::index(k)](fields, &f.texts, nullptr);
    }

    // An answer that ends without any part still puts an entry, None, in the queue. The move
    // leaves a null object behind, so `temps` is set back to None before the entry is put, and the
    // next answer starts with nothing pending.
    void answer_end(Kind k) {
        const std::size_t i = home::index(k);
        nb::object entry = std::move(f.temps[i]);
        if (!entry.is_valid()) entry = nb::none();
        f.temps[i] = nb::none();
        f.queues[i]->put(entry);
    }
};

// The client's field list is used again from frame to frame, which saves allocating it each time.
// When a callback causes another frame to be decoded, the outer decode may still be reading that
// list, and refilling it would change or move the views under it; hence the local one, which
// allocates nothing while it stays empty.
void Home::decode(Homefeed& f, std::span<const std::uint8_t> frame) {
    guarded_decode(f, f.decoding, [&](bool nested) {
        std::vector<std::string_view> local;
        DecodeSink sink{f};
        home::decode_frame(frame, sink, nested ? local : f.fields);
    });
}

// ---- operations ----------------------------------------------------------------------------

// The client as a method receives it: the C++ object and its Python object.
using Self = nb::pointer_and_handle<Homefeed>;

nb::object outcome_pair(const q::FeedOutcome& o) { return nb::make_tuple(o.ok, py_str(o.error)); }

// A null `kind` means that the operation takes none. Python's None is a valid handle, so an index
// method called with None still passes a kind on to the core.
nb::object registration(Self s, q::Registration op, nb::handle id, nb::handle kind = nb::handle()) {
    FeedHost host(s.h, *s.p);
    const q::FeedArg a = make_arg(id);
    if (kind.is_valid()) {
        const q::FeedArg k = make_arg(kind);
        // The core gets a pointer to the local `k`, so the call is made inside the block where `k`
        // lives.
        return outcome_pair(s.p->core.registration(op, a, &k, host));
    }
    return outcome_pair(s.p->core.registration(op, a, nullptr, host));
}

// With the client not enabled the caller gets a fresh list, and changing it affects nothing.
// Otherwise it is the live registry: an id appended to it in Python counts as registered in later
// membership and size checks, though no frame was sent for it.
nb::object registry_getter(Self s, const q::RegistryGetter& g) {
    if (!s.p->core.enabled()) return nb::list();
    FeedHost host(s.h, *s.p);
    s.p->core.getter_lines(g, host);
    return s.p->subscribes[home::index(g.kind)];
}

// The core's query comes back to FeedHost::ask, which leaves the record in the host's `answer`.
// The response must therefore be made with the same host, before it goes out of scope.
nb::object snapshot(Self s, Kind k, nb::handle productid) {
    Homefeed& f = *s.p;
    FeedHost host(s.h, f);
    const q::FeedOutcome o = f.core.query(k, make_arg(productid), timeout_of(f.timeoutinterval), host);
    return query_response(Homefeed::response_type(home::index(k)), o, host);
}

// ---- the client as the chart bars see it --------------------------------------

using Side = FeedSide<Homefeed, FeedHost>;
Side side_of(Self s) { return Side{s}; }

// ---- documentation texts ----------------------------------------------------------------

constexpr const char* kRegistrationDoc =
    "\n\n"
    "Args:\n"
    "    productid: 商品代碼\n\n"
    "Returns:\n"
    "    (True, \"\") 成功; (False, 錯誤訊息) 無權限、未連線、超過註冊上限或送出失敗 (同時通知 on_error)";

constexpr const char* kIndexRegistrationDoc =
    "\n\n"
    "Args:\n"
    "    kind: 送出的商品類別\n"
    "    index: 指數代碼\n\n"
    "Returns:\n"
    "    (True, \"\") 成功; (False, 錯誤訊息) 無權限、未連線或送出失敗 (同時通知 on_error)";

constexpr const char* kHistoryDoc =
    "查詢K線資料\n\n"
    "Args:\n"
    "    interval: \"D\" 日K, 其他 分K (1K)\n"
    "    startdate, enddate: 起訖時間 (datetime); 日K至多100天, 分K至多100分鐘\n"
    "    productkind: 商品類別\n"
    "    productid: 商品代碼\n"
    "    count: 筆數 (0 到 100, 整數或數字文字)\n\n"
    "Returns:\n"
    "    BarDataResponse: ok, error, data (BarData 清單); 無權限、參數不符或查詢失敗時 ok 為 False,\n"
    "    error 為原因 (同時通知 on_error)";

// The text of the snapshot query of kind `ki`.
std::string snapshot_doc(const home::KindInfo& ki) {
    return "查詢 " + std::string(ki.record) +
           " 的最新資料 (等待至多 timeoutinterval 秒)\n\n"
           "Args:\n"
           "    productid: 商品代碼\n\n"
           "Returns:\n"
           "    " + std::string(ki.response) + ": ok, error, data (" + std::string(ki.record) +
           "); 無權限、未連線、逾時或送出失敗時 ok 為 False, error 為原因 (同時通知 on_error)";
}

nb::object history(Self s, nb::handle interval, nb::handle startdate, nb::handle enddate, nb::handle productkind,
                   nb::handle productid, nb::handle count) {
    Side side = side_of(s);
    // The product goes in as a list of one, and the arguments are passed on unchecked: kHomeBars
    // and the shared bar code decide what they accept.
    return bar_history_of(side, q::bars::kHomeBars, interval, startdate, enddate, productkind, {productid}, count);
}

// ---- Format ------------------------------------------------------------------------------

// "I020" for the kind whose prefix is "i020".
std::string code_name(Kind k) {
    // Drops the prefix's first letter and puts the capital in its place. An empty prefix would
    // make substr throw std::out_of_range, so every kind needs one.
    std::string name = "I";
    name += home::info(k).prefix.substr(1);
    return name;
}

// Builds the class as a `class` statement would, by calling `type` with a name, no bases and a
// dict. The dict keeps its insertion order, so the order of the steps below is the order in which
// Python lists the attributes.
nb::object make_format() {
    nb::dict d;
    for (Kind k : {Kind::i020, Kind::i021, Kind::i022, Kind::i023, Kind::i060, Kind::i080, Kind::i082, Kind::i072}) {
        const home::KindInfo& ki = home::info(k);
        nb::set heads;
        // Empty entries are passed over, so a text without a head can never match by finding "" in
        // the set.
        for (std::string_view h : ki.heads)
            if (!h.empty()) heads.add(py_str(h));
        d[(code_name(k) + "_HEAD").c_str()] = heads;
    }
    // i072 is left out here and added after the X codes, which only affects its place in the
    // class.
    for (Kind k : {Kind::i020, Kind::i021, Kind::i022, Kind::i023, Kind::i060, Kind::i080, Kind::i082})
        d[code_name(k).c_str()] = py_str(home::info(k).code);
    d["X010"] = "X010";
    // Only these four kinds are given an X code. Attribute name and value are the same text, both
    // from the kind's table entry.
    for (Kind k : {Kind::i020, Kind::i021, Kind::i060, Kind::i080})
        d[std::string(home::info(k).xcode).c_str()] = py_str(home::info(k).xcode);
    d["I072"] = py_str(home::info(Kind::i072).code);
    // Set by hand because `type` would otherwise take the module name from the Python frame that
    // is running, which during this module's initialisation is the importer's.
    d["__module__"] = "varnex.quote.homefeed";
    d["__doc__"] = "內期行情訊息種類: 送出的代碼 (I020 ... I072, X020 ... X080) 與收到的種類 (I020_HEAD ... I072_HEAD)";
    return nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))("Format", nb::make_tuple(), d);
}

}  // namespace

NB_MODULE(homefeed, m) {
    m.doc() = "內期行情";

    nb::module_ hometicks = nb::module_::import_("varnex.quote.hometicks");
    nb::dict ticks = nb::borrow<nb::dict>(hometicks.attr("__dict__"));
    // Passes on the public names of hometicks, so the records can be imported from here too. Names
    // with a leading underscore are skipped, or its `__name__`, `__doc__` and the like would
    // overwrite this module's own. Names set further down replace equal ones from this loop.
    for (auto [k, v] : ticks) {
        const std::string name = nb::cast<std::string>(k);
        if (!name.empty() && name[0] != '_') m.attr(k) = v;
    }
    take_names(m, {{"varnex.core.common", "Common"},
                   {"varnex.core.error", "Error"},
                   {"varnex.core.wireformat", "Raw"},
                   {"varnex.core.wireformat", "QuoteSpec"},
                   {"varnex.core.wireformat", "Server"},
                   {"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});

    m.attr("Format") = make_format();

    // nb::dynamic_attr gives every client a `__dict__`, so Python code can set attributes of its
    // own on it.
    nb::class_<Homefeed> cls(m, "Homefeed", nb::type_slots(feed_slots<Homefeed>), nb::dynamic_attr(), "內期行情");
    cls.def(nb::init<>());
    def_feed_client<FeedHost>(cls, "開始: 建立記錄檔與行情連線, 有權限且有主機時連線",
                            "關閉: 停止連線, 清除註冊與查詢資料, 關閉記錄檔");
    // Gives each kind its attributes from the kind table; the registry of prefix "i020", for
    // instance, becomes `i020_subscribes`. It can be assigned as well as read.
    for (Kind k : home::kKinds) {
        const std::size_t i = home::index(k);
        const home::KindInfo& ki = home::info(k);
        def_kind_attributes(cls, i, ki.callback, ki.prefix, "varnex.quote.hometicks", ki.record);
        rw_at(cls, keep_name(std::string(ki.prefix) + "_subscribes"), &Homefeed::subscribes, i, "list[str]");
    }

    def_server_choice<FeedHost>(cls, ServerAnswers::pairs);

    using Op = q::Registration;
    struct RegDef {
        const char* name;
        Op op;
        const char* doc;
    };
    static constexpr RegDef kRegs[] = {
        {"subscribe_trade_bid_offer", Op::subscribe_trade_bid_offer, "註冊成交價與委託簿 (含盤前)"},
        {"unsubscribe_trade_bid_offer", Op::unsubscribe_trade_bid_offer, "反註冊成交價與委託簿 (含盤前)"},
        {"subscribe_high_low", Op::subscribe_high_low, "註冊最高最低價"},
        {"unsubscribe_high_low", Op::unsubscribe_high_low, "反註冊最高最低價"},
        {"subscribe_open", Op::subscribe_open, "註冊開盤價"},
        {"unsubscribe_open", Op::unsubscribe_open, "反註冊開盤價"},
        {"subscribe_settle", Op::subscribe_settle, "註冊收盤行情資料 (含結算價及未平倉合約數)"},
        {"unsubscribe_settle", Op::unsubscribe_settle, "反註冊收盤行情資料"},
    };
    for (const RegDef& r : kRegs) {
        // Copied out so that the lambda holds the value: the bound method lives on long after the
        // loop variable is gone.
        const Op op = r.op;
        // `.none()` lets a None argument through to registration, where nanobind would otherwise
        // refuse the call with a TypeError.
        cls.def(
            r.name, [op](Self s, nb::handle productid) { return registration(s, op, productid); },
            nb::sig(keep_name(std::string("def ") + r.name + "(self, productid: str) -> tuple[bool, str]")),
            nb::arg("productid").none(), keep_name(std::string(r.doc) + kRegistrationDoc));
    }
    // Python gives the kind first, but registration takes the id first. The index is the id here
    // and the kind is the extra argument; both are handles, so exchanging them would compile
    // unnoticed.
    cls.def(
        "subscribe_index_data",
        [](Self s, nb::handle kind, nb::handle index) { return registration(s, Op::subscribe_index_data, index, kind); },
        nb::sig("def subscribe_index_data(self, kind: str, index: str) -> tuple[bool, str]"), nb::arg("kind").none(),
        nb::arg("index").none(), keep_name(std::string("註冊現貨指數") + kIndexRegistrationDoc));
    cls.def(
        "unsubscribe_index_data",
        [](Self s, nb::handle kind, nb::handle index) {
            return registration(s, Op::unsubscribe_index_data, index, kind);
        },
        nb::sig("def unsubscribe_index_data(self, kind: str, index: str) -> tuple[bool, str]"),
        nb::arg("kind").none(), nb::arg("index").none(),
        keep_name(std::string("反註冊現貨指數") + kIndexRegistrationDoc));

    struct GetterDef {
        const char* name;
        const q::RegistryGetter& getter;
        const char* doc;
    };
    static const GetterDef kGetters[] = {
        {"get_subscribe_trade_bid_offer", q::kGetTradeBidOffer, "已註冊成交價與委託簿的商品代碼"},
        {"get_subscribe_highlow", q::kGetHighLow, "已註冊最高最低價的商品代碼"},
        {"get_subscribe_index_data", q::kGetIndexData, "已註冊的現貨指數代碼"},
        {"get_subscribe_open", q::kGetOpen, "已註冊開盤價的商品代碼"},
    };
    for (const GetterDef& g : kGetters) {
        // `getter` is a reference member, so this is the address of the core's own constant and
        // not of the table entry, and it stays valid for the lambda.
        const q::RegistryGetter* getter = &g.getter;
        cls.def(
            g.name, [getter](Self s) { return registry_getter(s, *getter); },
            nb::sig(keep_name(std::string("def ") + g.name + "(self) -> list[str]")),
            keep_name(std::string(g.doc) + "\n\nReturns:\n    list[str]: 註冊清單本身 (不是複本); 無權限時為新的空清單"));
    }

    // Binds one query method per kind, under the name in the kind table. The lambda keeps its own
    // copy of `k`, from which snapshot derives the queue, the record type and the response type.
    for (Kind k : home::kKinds) {
        const home::KindInfo& ki = home::info(k);
        cls.def(
            keep_name(std::string(ki.query)), [k](Self s, nb::handle productid) { return snapshot(s, k, productid); },
            nb::sig(keep_name("def " + std::string(ki.query) + "(self, productid: str) -> varnex.quote.hometicks." +
                              std::string(ki.response))),
            nb::arg("productid").none(), keep_name(snapshot_doc(ki)));
    }

    cls.def("get_history_bardata", &history,
            nb::sig("def get_history_bardata(self, interval: str, startdate: datetime.datetime, "
                    "enddate: datetime.datetime, productkind: str, productid: str, count: int | str) -> "
                    "varnex.quote.hometicks.BarDataResponse"),
            nb::arg("interval").none(), nb::arg("startdate").none(), nb::arg("enddate").none(),
            nb::arg("productkind").none(), nb::arg("productid").none(), nb::arg("count").none(), kHistoryDoc);

    def_link_handlers<FeedHost>(cls);
}
