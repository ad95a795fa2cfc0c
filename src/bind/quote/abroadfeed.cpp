// varnex.quote.abroadfeed: the foreign futures quote client `Abroadfeed` and
// its kind codes `Format`.
//
// The steps of registrations, snapshot queries and link events live in the
// core (core/quote/abroadfeed.h over core/quote/feedclient.h), the stream
// grammar in core/quote/abroaddecoder.h; this layer holds the client's
// Python-visible state (callback slots, the registry of contracts, answer
// queues, pending records, the settings, the link, the log) and lends it to
// the core through a Host.
//
// Frames from the link go straight to the decoder (the link's frame sink):
// every frame of one read is decoded, and its records delivered, under the
// one GIL acquisition of the link's receive thread, without a bytes object or
// a Python-level call in between; a record that the callback let go is
// refilled for the next one of its kind.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bind/quote/barhistory.h"
#include "bind/quote/contractcache.h"
#include "bind/quote/directrecord.h"
#include "bind/quote/feedclient.h"
#include "bind/quote/servers.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/imported.h"
#include "bind/support/clients/answerqueue.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/records/record.h"
#include "core/quote/abroaddecoder.h"
#include "core/quote/abroadfeed.h"
#include "core/quote/barhistory.h"
#include "core/quote/fieldcut.h"

namespace nb = nanobind;
namespace q = varnex::quote;
namespace abroad = varnex::quote::abroad;
namespace util = varnex::util;
using namespace varnex::bind;
using namespace varnex::bind::quote;
using abroad::Kind;
constexpr std::size_t kKinds = abroad::kKindCount;

namespace {

// ---- the client ----------------------------------------------------------------------

// What is the foreign client's own: one registry of contracts and the
// chart-bar client.
struct Abroad {
    using Core = q::Abroadfeed;
    static constexpr std::size_t kKinds = abroad::kKindCount, kQueues = abroad::kKindCount;
    static constexpr bool kPending = true;
    static constexpr const char* kTicks = "varnex.quote.abroadticks";
    static std::string_view response(std::size_t i) { return abroad::info(abroad::kKinds[i]).response; }

    nb::object technicalanalysisclient = nb::none(), subscribes = nb::list();
    static constexpr auto kHeld = std::make_tuple(&Abroad::technicalanalysisclient, &Abroad::subscribes);
    static void decode(FeedState<Abroad>& f, std::span<const std::uint8_t> frame);

    // The decoder's field lists (a nested decode, from inside a callback,
    // uses its own).
    std::vector<std::string_view> fields, contract;
    ContractCache<q::kContractFields> contracts;  // the values of the contracts streamed
};
using Abroadfeed = FeedState<Abroad>;

VARNEX_IMPORTED(contract_type, "varnex.quote.abroadticks", "FContract")
VARNEX_IMPORTED(symbol_check, "varnex.core.common", "Common.check_symbol")

// ---- the host of the core's steps -----------------------------------------------------

// The contract of a registry entry (an FContract, or anything with its fields).
q::ContractArgs contract_of(nb::handle entry) {
    return {make_arg(entry.attr("exchage")), make_arg(entry.attr("symbol")), make_arg(entry.attr("ym")),
            make_arg(entry.attr("cp")), make_arg(entry.attr("strike"))};
}

nb::handle object_of(const q::FeedArg& a) { return nb::handle(static_cast<PyObject*>(const_cast<void*>(a.object))); }

// The registry key of a contract: FContract(exchange, symbol, ym, strike, cp, 0, 0).
nb::object key_of(const q::ContractArgs& c) {
    return contract_type()(object_of(c.exchange), object_of(c.symbol), object_of(c.ym), object_of(c.strike),
                           object_of(c.cp), 0, 0);
}

using TypeOf = PyTypeObject* (*)();
constexpr std::array<TypeOf, kKinds> kRecordTypes{
    record_type<q::FTickDataTrade>,   record_type<q::FTickDataBid>,       record_type<q::FTickDataOffer>,
    record_type<q::FTickDataImplied>, record_type<q::FTickDataHighLow>,   record_type<q::FTickDataOpenclose>,
    record_type<q::FTickDataSettle>,
};

class FeedHost final : public FeedHostOf<q::AbroadfeedHost, Abroadfeed> {
public:
    using FeedHostOf::FeedHostOf;

    nb::object answer;  // the record of a snapshot answer

    std::int64_t max_reg_counts() override {
        return limit_setting(f_.usersettings.attr("abraodfeed_max_reg_counts"));
    }

    bool check_symbol(const q::FeedArg& exchange, const q::FeedArg& symbol) override {
        return truth(symbol_check()(object_of(exchange), object_of(symbol)));
    }

    std::size_t registry_size() override {
        const Py_ssize_t n = PyObject_Size(f_.subscribes.ptr());
        if (n < 0) throw nb::python_error();
        return static_cast<std::size_t>(n);
    }

    void registry_add(const q::ContractArgs& c) override {
        nb::object key = key_of(c);
        const int has = PySequence_Contains(f_.subscribes.ptr(), key.ptr());
        if (has < 0) throw nb::python_error();
        if (!has) f_.subscribes.attr("append")(key);
    }

    void registry_remove(const q::ContractArgs& c) override {
        nb::object key = key_of(c);
        const int has = PySequence_Contains(f_.subscribes.ptr(), key.ptr());
        if (has < 0) throw nb::python_error();
        if (has) f_.subscribes.attr("remove")(key);
    }

    std::vector<q::ContractArgs> registry_items() override {
        // A copy of the list taken now; the entries stay alive in `held_`.
        nb::object copy = nb::steal(PySequence_List(f_.subscribes.ptr()));
        if (!copy.is_valid()) throw nb::python_error();
        std::vector<q::ContractArgs> out;
        for (nb::handle entry : nb::borrow<nb::list>(copy)) {
            q::ContractArgs c = contract_of(entry);
            for (const q::FeedArg* a : {&c.exchange, &c.symbol, &c.ym, &c.cp, &c.strike})
                held_.push_back(nb::borrow(object_of(*a)));
            out.push_back(std::move(c));
        }
        return out;
    }

    void reset_kinds() override {
        f_.subscribes = nb::list();
        for (std::size_t i = 0; i < kKinds; ++i) {
            f_.temps[i] = nb::none();
            f_.queues[i]->clear();
            f_.queues[i]->interrupt();
        }
    }

    q::Answer ask(Kind k, const q::ContractArgs& c, const std::string& frame, util::SteadyClock::time_point deadline,
                  std::string& shown) override {
        const std::size_t i = abroad::index(k);
        // A foreign answer is the record of the asked kind whose contract
        // (its first five slots) is the asked one.
        PyTypeObject* const type = kRecordTypes[i]();
        const std::array<const std::string*, 5> wanted{&q::text_of(c.exchange), &q::text_of(c.symbol),
                                                       &q::text_of(c.ym), &q::text_of(c.cp), &q::text_of(c.strike)};
        auto rule = [&](nb::handle entry) {
            if (Py_TYPE(entry.ptr()) != type) return false;
            PyObject** slots = record_slots(entry.ptr());
            for (std::size_t n = 0; n < wanted.size(); ++n)
                if (slot_text(slots[n]) != std::string_view(*wanted[n])) return false;
            return true;
        };
        return own_answer(
            f_.core, f_.gates[i], *f_.queues[i],
            [&] {
                f_.temps[i] = nb::none();
                send(frame);
            },
            rule, [] {}, deadline, answer, shown);
    }

private:
    std::vector<nb::object> held_;
};

// ---- the stream decoder -------------------------------------------------------------

struct DecodeSink {
    DecodeSink(Abroadfeed& feed, bool nested) : f(feed), nested(nested) {}

    Abroadfeed& f;
    const bool nested;  // a decode inside a callback of another
    q::Fields contract_fields{};
    KeptTexts::Contract cut_contract{};  // real time: the package's contract (contract_text)
    PyObject* const* shared = nullptr;  // its shared values (ContractCache), when kept
    q::PlaceRoom<64> contract_ends;  // where its fields end
    bool ascii = false;  // the frame's body is all ASCII

    nb::object build(Kind k, q::Fields fields, PyObject** spare) {
        return abroad::with_record(k, [&](auto t) {
            using R = typename decltype(t)::type;
            return direct_record<R, TextFields>(TextFields{fields, contract_fields, &f.texts, ascii}, spare);
        });
    }

    void body_ascii(bool all_ascii) { ascii = all_ascii; }

    void contract(q::Fields fields) { contract_fields = fields; }
    bool wants(Kind k) const { return is_set(f.on_kind[abroad::index(k)]); }

    // Real time: the package's contract, cut once for all its items, and
    // the values its records share, made once for every package of the
    // contract. A decode inside a callback only reads the cache: the one
    // around it may still be using an entry.
    std::size_t contract_text(std::string_view text, char sep) {
        auto make = [&](const KeptTexts::Contract& cut) {
            return SharedValues<q::kContractFields>::made([&](std::size_t k) {
                return convert_text<TextCodec::utf8>(abroad::kSharedContract.convs[k], cut.field(k), &f.texts);
            });
        };
        const auto taken = f.contracts.take(text, sep, ascii, contract_ends, !nested, make);
        cut_contract = taken.cut;
        shared = taken.values ? taken.values->data() : nullptr;
        return taken.cut.count;
    }

    void item_text(Kind k, std::string_view text, char sep) {
        const std::size_t i = abroad::index(k);
        nb::object record = abroad::with_record(k, [&](auto t) {
            using R = typename decltype(t)::type;
            return direct_record_cut<R>(text, sep, &f.texts, f.spares.slot(i), &cut_contract, shared);
        });
        deliver(f.on_kind[i], record, f.spares, i);
    }

    void item(Kind k, q::Fields fields) {
        const std::size_t i = abroad::index(k);
        nb::object record = build(k, fields, f.spares.slot(i));
        deliver(f.on_kind[i], record, f.spares, i);
    }

    void answer_part(Kind k, q::Fields fields) { f.temps[abroad::index(k)] = build(k, fields, nullptr); }

    void answer_end(Kind) {}  // the foreign answer ends every kind at once

    // Every pending record onto its queue, in table order.
    void answer_end_all() {
        for (std::size_t i = 0; i < kKinds; ++i) {
            nb::object pending = std::move(f.temps[i]);
            f.temps[i] = nb::none();
            if (!pending.is_valid() || pending.is_none()) continue;
            f.queues[i]->put(pending);
        }
    }
};

void Abroad::decode(Abroadfeed& f, std::span<const std::uint8_t> frame) {
    guarded_decode(f, f.decoding, [&](bool nested) {
        std::vector<std::string_view> local_fields, local_contract;
        DecodeSink sink{f, nested};
        abroad::decode_frame(frame, sink, nested ? local_fields : f.fields, nested ? local_contract : f.contract);
    });
}

// ---- operations ----------------------------------------------------------------------------

using Self = nb::pointer_and_handle<Abroadfeed>;

nb::object outcome_pair(const q::FeedOutcome& o) { return nb::make_tuple(o.ok, py_str(o.error)); }

q::ContractArgs args_of(nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike) {
    return {make_arg(exchange), make_arg(symbol), make_arg(ym), make_arg(cp), make_arg(strike)};
}

// The registrations take texts proper: anything else is a TypeError naming
// the argument, before any step.
void require_texts(nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike) {
    require_str(exchange, "exchange");
    require_str(symbol, "symbol");
    require_str(ym, "ym");
    require_str(cp, "cp");
    require_str(strike, "strike");
}

nb::object subscribe(Self s, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike) {
    require_texts(exchange, symbol, ym, cp, strike);
    FeedHost host(s.h, *s.p);
    return outcome_pair(s.p->core.subscribe(args_of(exchange, symbol, ym, cp, strike), host));
}

nb::object unsubscribe(Self s, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                       nb::handle strike) {
    require_texts(exchange, symbol, ym, cp, strike);
    FeedHost host(s.h, *s.p);
    return outcome_pair(s.p->core.unsubscribe(args_of(exchange, symbol, ym, cp, strike), host));
}

nb::object get_subscribe(Self s) {
    if (!s.p->core.enabled()) return nb::none();
    FeedHost host(s.h, *s.p);
    s.p->core.getter_lines(host);
    return s.p->subscribes;
}

nb::object snapshot(Self s, Kind k, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike,
                    nb::handle cp) {
    Abroadfeed& f = *s.p;
    FeedHost host(s.h, f);
    const q::FeedOutcome o = f.core.query(k, args_of(exchange, symbol, ym, cp, strike), timeout_of(f.timeoutinterval),
                                          host);
    return query_response(Abroadfeed::response_type(abroad::index(k)), o, host);
}

// ---- the client as the chart bars see it --------------------------------------

using Side = FeedSide<Abroadfeed, FeedHost>;
Side side_of(Self s) { return Side{s}; }

// ---- documentation texts ----------------------------------------------------------------

constexpr const char* kContractArgsDoc =
    "\n\n"
    "Args:\n"
    "    exchange: 交易所代碼\n"
    "    symbol: 商品代碼\n"
    "    ym: 合約月份 (YYYYMM)\n"
    "    cp: \"F\" 期貨, \"C\" 買權, \"P\" 賣權\n"
    "    strike: 履約價 (文字), 期貨為空字串";

constexpr const char* kRegistrationResultDoc =
    "\n\n"
    "Returns:\n"
    "    (True, \"\") 成功; (False, 錯誤訊息) 無權限、未連線、參數不符或送出失敗 (同時通知 on_error)";

nb::object history(Self s, nb::handle interval, nb::handle startdate, nb::handle enddate, nb::handle productkind,
                   nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike,
                   nb::handle count) {
    Side side = side_of(s);
    return bar_history_of(side, q::bars::kAbroadBars, interval, startdate, enddate, productkind,
                          {exchange, symbol, ym, cp, strike}, count);
}

// ---- Format ------------------------------------------------------------------------------

nb::object make_format() {
    nb::dict d;
    for (Kind k : abroad::kKinds) d[std::string(abroad::info(k).constant).c_str()] = py_str(abroad::info(k).code);
    // The stream's message heads, by message kind.
    struct Heads {
        const char* name;
        std::array<const char*, 2> codes;  // null: none
    };
    constexpr Heads kHeads[] = {
        {"I020_HEAD", {"21", "51"}}, {"I021_HEAD", {"25", "55"}},  {"I022_HEAD", {"27", "57"}},
        {"I060_HEAD", {"15", nullptr}}, {"I080_HEAD", {"22", "52"}}, {"I082_HEAD", {"28", "58"}},
    };
    for (const Heads& h : kHeads) {
        nb::set set;
        for (const char* c : h.codes)
            if (c) set.add(nb::str(c));
        d[h.name] = set;
    }
    d["__module__"] = "varnex.quote.abroadfeed";
    d["__doc__"] = "外期行情資料種類: 成交 (P1), 買價 (P2), 賣價 (P3), 隱含買賣 (P4), 高低 (P5), 開收 (P6), 結算 (P7)";
    return nb::handle(reinterpret_cast<PyObject*>(&PyType_Type))("Format", nb::make_tuple(), d);
}

}  // namespace

NB_MODULE(abroadfeed, m) {
    m.doc() = "外期行情";
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.error", "Error"},
                   {"varnex.quote.answerqueue", "AnswerQueue"}});
    nb::module_::import_("varnex.quote.abroadticks");  // its records, loaded with the client

    m.attr("Format") = make_format();

    nb::class_<Abroadfeed> cls(m, "Abroadfeed", nb::type_slots(feed_slots<Abroadfeed>), nb::dynamic_attr(),
                               "外期行情");
    cls.def(nb::init<>());
    def_feed_client<FeedHost>(cls, "開始: 建立記錄檔與行情連線, 有權限時建立K線查詢, 有主機時連線",
                            "關閉: 停止連線, 清除註冊與查詢資料, 關閉記錄檔");
    rw(cls, "subscribes", &Abroadfeed::subscribes, "list[varnex.quote.abroadticks.FContract]");
    for (Kind k : abroad::kKinds) {
        def_kind_attributes(cls, abroad::index(k), abroad::info(k).callback, abroad::info(k).member,
                            "varnex.quote.abroadticks", abroad::info(k).record);
    }

    def_server_choice<FeedHost>(cls, ServerAnswers::plain, false, kPlainServerChoiceDocs);

    cls.def("subscribe", &subscribe,
            nb::sig("def subscribe(self, exchange: str, symbol: str, ym: str, cp: str, strike: str) -> tuple[bool, str]"),
            nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(), nb::arg("cp").none(),
            nb::arg("strike").none(), keep_name(std::string("註冊商品") + kContractArgsDoc + kRegistrationResultDoc));
    cls.def("unsubscribe", &unsubscribe,
            nb::sig("def unsubscribe(self, exchange: str, symbol: str, ym: str, cp: str, strike: str) -> "
                    "tuple[bool, str]"),
            nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(), nb::arg("cp").none(),
            nb::arg("strike").none(), keep_name(std::string("反註冊商品") + kContractArgsDoc + kRegistrationResultDoc));
    cls.def("get_subscribe", &get_subscribe,
            nb::sig("def get_subscribe(self) -> list[varnex.quote.abroadticks.FContract] | None"),
            "已註冊的商品\n\nReturns:\n    list[FContract]: 註冊清單本身 (不是複本); 無權限時 None");

    for (Kind k : abroad::kKinds) {
        const abroad::KindInfo& ki = abroad::info(k);
        cls.def(
            keep_name(std::string(ki.query)),
            [k](Self s, nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike, nb::handle cp) {
                return snapshot(s, k, exchange, symbol, ym, strike, cp);
            },
            nb::sig(keep_name("def " + std::string(ki.query) +
                              "(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> "
                              "varnex.quote.abroadticks." + std::string(ki.response))),
            nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(), nb::arg("strike").none(),
            nb::arg("cp").none(),
            keep_name("查詢 " + std::string(ki.record) + " 的最新資料 (等待至多 timeoutinterval 秒)" +
                      kContractArgsDoc + "\n\nReturns:\n    " + std::string(ki.response) + ": ok, error, data (" +
                      std::string(ki.record) +
                      "); 無權限、未連線、逾時或送出失敗時 ok 為 False, error 為原因 (同時通知 on_error)"));
    }

    cls.def("get_history_bardata", &history,
            nb::sig("def get_history_bardata(self, interval: str, startdate: datetime.datetime, "
                    "enddate: datetime.datetime, productkind: str, exchange: str, symbol: str, ym: str, cp: str, "
                    "strike: str, count: int | str) -> varnex.quote.abroadticks.BarDataResponse"),
            nb::arg("interval").none(), nb::arg("startdate").none(), nb::arg("enddate").none(),
            nb::arg("productkind").none(), nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("ym").none(),
            nb::arg("cp").none(), nb::arg("strike").none(), nb::arg("count").none(),
            "查詢K線資料\n\n"
            "Args:\n"
            "    interval: \"D\" 日K, 其他 分K (1K)\n"
            "    startdate, enddate: 起訖時間 (datetime); 日K至多100天, 分K至多100分鐘\n"
            "    productkind: 商品類別\n"
            "    exchange, symbol, ym, cp, strike: 合約 (交易所, 商品代碼, 月份, 買賣權, 履約價)\n"
            "    count: 筆數 (0 到 100, 整數或數字文字)\n\n"
            "Returns:\n"
            "    BarDataResponse: ok, error, data (BarData 清單); 無權限、參數不符或查詢失敗時 ok 為 False,\n"
            "    error 為原因 (同時通知 on_error)");

    def_link_handlers<FeedHost>(cls);
}
