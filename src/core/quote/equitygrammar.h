// The stock quote stream: listed stocks, OTC stocks and the indices of both
// markets.
//
// A frame is the 50-byte stock-quote header, the body and the END byte 0xAA
// (dropped unread). Only the head is read of the header:
//
// - 0xA7 (query answer): every part is an answer;
// - 0xA8 (real time): every part with at least one field is one record for
//   the caller's callback of its kind;
// - any other head: nothing.
//
// The body is CP950 text, checked strictly before anything is read: a body
// with a byte that is not CP950 fails the frame. It is cut as CP950, without
// being decoded: a part ends at a "|" that is a character of its own, never
// at the second byte of a double-byte character (弋 is a4 7c), and a field
// at every 0x01 (never a second byte). The fields handed to the sink are
// CP950 bytes, each of whole characters; only the texts a record makes are
// decoded, so a body of digits and codes costs no decoding at all. The text
// is cut at every "|" into parts (none dropped, empty ones included); a part
// is cut at every 0x01: the first column is the format code, the others are
// the record's fields in declaration order. Format codes are compared as
// exact texts (ASCII; a code with any other byte names no kind); a code that
// names no kind ("3", "24", "", " 6", "06") skips its part.
//
// decode_frame walks one frame (the quote streams' one loop over this
// grammar) and hands each record's fields to a sink:
//
//   bool wants(Kind)                 real time: whether a record of this kind
//                                    is wanted (its callback is set); when
//                                    not, the part is skipped unread
//   void item(Kind, Fields)          real time: one record to build and deliver
//   void item_text(Kind, text, sep)  (optional) in place of item: the part's
//                                    fields still joined, to cut at `sep`
//   void answer_part(Kind, Fields)   query answer: one record to queue
//
// (Fields and texts: CP950 bytes, within the frame's body.)
//
// Failures are exceptions whose what() is the failure's text: FrameError for
// the frame's own faults (too short, not CP950), and whatever the sink throws
// (MissingField, BadNumber from the record builders, a failing callback).
// Parts handed over before a failure stand; the rest of the frame is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/streamdecoder.h"
#include "core/quote/ticks.h"
#include "core/util/cp950.h"

namespace varnex::quote::equity {

inline constexpr std::size_t kHeaderLength = 50;
inline constexpr std::uint8_t kHeadReply = 0xA7;
inline constexpr std::uint8_t kHeadReal = 0xA8;
inline constexpr char kPartSeparator = '|';
inline constexpr char kFieldSeparator = '\x01';

using stream::FrameError;

// ---- kinds ------------------------------------------------------------------

// The eight kinds of stock quote data, in the order in which the client
// declares its real-time callbacks.
enum class Kind : std::uint8_t { base, tick, open_close, index, otc_base, otc_tick, otc_open_close, otc_index };
inline constexpr std::size_t kKindCount = 8;
inline constexpr std::array<Kind, kKindCount> kKinds{Kind::base,     Kind::tick,     Kind::open_close,
                                                      Kind::index,    Kind::otc_base, Kind::otc_tick,
                                                      Kind::otc_open_close, Kind::otc_index};

constexpr std::size_t index(Kind k) noexcept { return static_cast<std::size_t>(k); }

enum class Market : std::uint8_t { listed, otc };

// The five answer queues; a listed kind and its OTC twin share the three
// queues of ticks, open/close figures and index values.
enum class Queue : std::uint8_t { base, otc_base, tick, open_close, index };
inline constexpr std::size_t kQueueCount = 5;
inline constexpr std::array<std::string_view, kQueueCount> kQueueNames{
    "base_data_queue", "otc_base_data_queue", "tick_data_queue", "tick_data_open_close_queue", "index_data_queue"};

struct KindInfo {
    std::string_view format;     // format code of its parts: "27"
    std::uint8_t transcode;      // message type that asks for it: 0x1B
    Market market;
    Queue queue;                 // answer queue of its query
    std::string_view record;     // record class: "TickData"
    std::string_view callback;   // real-time callback slot: "on_otc_tick_data"
    std::string_view query;      // snapshot query operation: "query_otc_tick_data"
    std::string_view label;      // the query's name in its log lines and reports
    std::string_view response;   // its result record: "TickDataResponse"
};

inline constexpr std::array<KindInfo, kKindCount> kKindTable{{
    {"1", 0x01, Market::listed, Queue::base, "BaseData", "on_base_data", "query_base_data", "query_base_data",
     "BaseDataResponse"},
    {"6", 0x06, Market::listed, Queue::tick, "TickData", "on_tick_data", "query_tick_data", "query_tick_data",
     "TickDataResponse"},
    {"12", 0x0C, Market::listed, Queue::open_close, "TickDataOpenClose", "on_tick_data_open_close",
     "query_tick_open_close", "query_tick_open_close", "TickDataOpenCloseResponse"},
    {"10", 0x0A, Market::listed, Queue::index, "IndexData", "on_index_data", "query_index_data", "query_index_data",
     "IndexDataResponse"},
    {"22", 0x16, Market::otc, Queue::otc_base, "OTCBaseData", "on_otc_base_data", "query_otc_base_data",
     "query_otc_base_data", "OTCBaseDataResponse"},
    {"27", 0x1B, Market::otc, Queue::tick, "TickData", "on_otc_tick_data", "query_otc_tick_data",
     "query_otc_tick_data", "TickDataResponse"},
    {"32", 0x20, Market::otc, Queue::open_close, "TickDataOpenClose", "on_otc_tick_data_open_close",
     "query_otc_tick_open_close", "query_otc_tick_open_close", "TickDataOpenCloseResponse"},
    // The OTC index query writes the listed index query's texts.
    {"33", 0x21, Market::otc, Queue::index, "IndexData", "on_otc_index_data", "query_otc_index_data",
     "query_index_data", "IndexDataResponse"},
}};

constexpr const KindInfo& info(Kind k) noexcept { return kKindTable[index(k)]; }

// The kind of a part by its format code (exact text), none for any other text.
std::optional<Kind> received_kind(std::string_view format) noexcept;

// The ten codes of the message-type table: the eight kinds' and the two that
// nothing asks for ("3", "24").
struct FormatCode {
    std::string_view name;  // "OTC_Data06"
    std::string_view code;  // "27"
    std::uint8_t transcode;
};
inline constexpr std::array<FormatCode, 10> kFormatCodes{{
    {"Data01", "1", 0x01},
    {"Data03", "3", 0x03},
    {"Data06", "6", 0x06},
    {"Data10", "10", 0x0A},
    {"Data12", "12", 0x0C},
    {"OTC_Data01", "22", 0x16},
    {"OTC_Data03", "24", 0x18},
    {"OTC_Data06", "27", 0x1B},
    {"OTC_Data11", "32", 0x20},
    {"OTC_Data12", "33", 0x21},
}};

// ---- the client's fixed texts -------------------------------------------------

namespace text {
// The generic texts (no host, server switch, connect and link reports, the
// disconnect throttle) are the link clients' shared ones. A query's lines are
// made of its label (KindInfo::label): label + " item" + the item + " begin"
// or "  response" + the record's text form; label + " -timeout"; label +
// " -Exception " + the error.
inline constexpr std::string_view kSubscribeBegin = "get_subscribe begin";
inline constexpr std::string_view kSubscribeList = "get_subscribe ";  // + the list
inline constexpr std::string_view kGetSubscribeDoc = "查詢已註冊商品";
}  // namespace text

// The index codes that the index registrations' documentation lists (the
// registrations check no item against them).
inline constexpr std::array<std::string_view, 44> kListedIndexCodes{
    "IX0001", "TW50",   "TWMC",   "TWIT",   "TWEI",   "TWDP",   "EMP99",  "CG100",  "FRMSA",  "HC100",  "EDRL2",
    "EDRIN",  "TTDRL2", "TTDRIN", "SC300",  "FDRL2",  "FDRIN",  "DVA150", "DVA100", "BC30",   "INE30",  "ITE30",
    "LV30",   "LB100",  "BC30-1", "SMC50",  "SAM50",  "F4GTTE", "IR0091", "IR0095", "IR0112", "IR0113", "IR0114",
    "IR0115", "IR0116", "IR0117", "IX0103", "IX0104", "IX0106", "IX0107", "IX0108", "IX0109", "IX0110", "IX0114"};
inline constexpr std::array<std::string_view, 13> kOtcIndexCodes{"IX0043", "GTSM50", "TWTBI", "GAME",   "GTHD",
                                                                 "EMP88",  "GTCI",   "TPCGI", "IR0118", "IX0103",
                                                                 "IX0108", "IX0109", "IX0118"};

// ---- registrations ----------------------------------------------------------

// The four ways an item is registered: each sends one frame per kind, in
// this order.
enum class Group : std::uint8_t { stock, otc, index, otc_index };
inline constexpr std::size_t kGroupCount = 4;

struct Texts {
    std::string_view method;     // "sub_stock"
    std::string_view log;        // log prefix, the item follows: "sub_stock item"
    std::string_view exception;  // report prefix, the error follows: "sub_stock -Exception "
    std::string_view failure;    // result prefix, the error follows: "註冊發生失敗 "
    std::string_view doc;        // first line of its documentation: "註冊股票行情"
};

struct GroupInfo {
    std::array<Kind, 3> kinds;
    std::size_t kind_count;
    Texts sub, unsub;
};

inline constexpr std::array<GroupInfo, kGroupCount> kGroupTable{{
    {{Kind::base, Kind::tick, Kind::open_close},
     3,
     {"sub_stock", "sub_stock item", "sub_stock -Exception ", "註冊發生失敗 ", "註冊股票行情"},
     {"unsub_stock", "unsub_stock  item", "unsub_stock -Exception ", "反註冊發生失敗 ", "反註冊"}},
    {{Kind::otc_base, Kind::otc_tick, Kind::otc_open_close},
     3,
     {"sub_otc", "sub_otc item", "sub_otc -Exception ", "註冊發生失敗 ", "註冊otc行情"},
     {"unsub_otc", "unsub_otc  item", "unsub_otc -Exception ", "反註冊發生失敗 ", "反註冊"}},
    {{Kind::index},
     1,
     {"sub_index", "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 ", "註冊指數資訊"},
     {"unsub_index", "unsub_index item", "unsub_index -Exception ", "反註冊指數發生失敗 ", "反註冊指數資訊"}},
    {{Kind::otc_index},
     1,
     {"sub_otc_index", "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 ", "註冊櫃買指數資訊"},
     {"unsub_otc_index", "unsub_otc_index item", "unsub_otc_index -Exception ", "反註冊櫃買發生失敗 ",
      "反註冊櫃買指數資訊"}},
}};

constexpr const GroupInfo& info(Group g) noexcept { return kGroupTable[static_cast<std::size_t>(g)]; }
constexpr std::span<const Kind> kinds(Group g) noexcept { return {info(g).kinds.data(), info(g).kind_count}; }

// The caller's registrations, kept per group (market and kind of item) and
// code. The flat list of codes that the caller sees holds a code while any
// group holds it; unregistering a code in one group keeps its others.
// Thread-safe: registrations change on the callers' threads while a link
// thread reads them to register again after a connect.
class Registrations {
public:
    // Records `code` under `group`; true when the code is new to the list.
    bool add(Group group, std::string_view code);
    // Forgets `code` under `group`; true when no group holds it any more (it
    // leaves the list).
    bool remove(Group group, std::string_view code);
    struct Entry {
        Group group;
        std::string code;
    };
    // Every live registration: codes in list order, each code's groups in the
    // order they were registered. A copy, to be walked without the lock.
    std::vector<Entry> all() const;
    void clear();

private:
    struct Code {
        std::string code;
        std::vector<Group> groups;
    };
    mutable std::mutex mutex_;
    std::vector<Code> codes_;
};

// ---- answers ----------------------------------------------------------------

// Whether an answer record of kind `got`, whose code field (stock or index
// code, UTF-8) is `code`, answers the query of kind `asked` for `item`: the
// same kind (so the same market) and the same code, trailing blanks aside
// (the request pads the item with blanks).
bool answers(Kind asked, std::string_view item, Kind got, std::string_view code) noexcept;

// ---- frames -----------------------------------------------------------------

// Reused between frames by one decoder (one link thread): the cut fields,
// which point into the frame, and room for a decoded body (body_text).
struct Scratch {
    std::string text;
    std::vector<std::string_view> fields;
};

// The frame's body (the bytes from offset 50 up to the last byte), checked
// strictly as CP950 and left as it is. A frame shorter than the header, or a
// body byte that is not CP950, throws FrameError.
std::string_view body_bytes(std::span<const std::uint8_t> frame);

// The same body decoded into UTF-8 text in `buffer` (the same failures).
std::string_view body_text(std::span<const std::uint8_t> frame, std::string& buffer);

// One part: its format code and its detail (the fields, still joined).
// `has_fields` tells "6" (no field: skipped in real time) from "6\x01"
// (one empty field).
struct Package {
    std::string_view format;
    std::string_view detail;
    bool has_fields;
};

// The stock stream's grammar for the quote streams' one decoding loop
// (core/quote/streamdecoder.h). Beyond the domestic and foreign streams it
// makes its own text (the body before its END byte, checked strictly as
// CP950 and cut as it is: a "|" counts only where a character starts), reads
// the piece before the first "|" like every other part, and reads a
// real-time part only when it has fields.
struct Grammar {
    using Kind = equity::Kind;
    static constexpr std::size_t kHeaderLength = equity::kHeaderLength;
    static constexpr std::uint8_t kHeadReal = equity::kHeadReal;
    static constexpr std::uint8_t kHeadAnswer = equity::kHeadReply;
    static constexpr char kPackageSep = kPartSeparator;
    static constexpr bool kAnswerInPackages = true;
    static constexpr bool kReadsLeadPiece = true;
    static constexpr bool kAnswersEnd = false;  // answers carry no end mark
    static constexpr char kItemSep = 0;  // a part is one record
    static constexpr char kFieldSep = kFieldSeparator;
    static constexpr std::size_t kContractFields = 0;
    static constexpr bool kEndsEveryKind = false;
    static constexpr std::uint8_t kEnd = 0xAA;
    static constexpr bool kKeepsEnd = false;

    static std::string_view text_of(std::span<const std::uint8_t> frame, std::string& /*buffer*/) {
        return body_bytes(frame);
    }
    static Package split_package(std::string_view part) noexcept {
        const std::size_t cut = part.find(kFieldSep);  // never a second byte (see split)
        if (cut == std::string_view::npos) return {part, {}, false};
        return {part.substr(0, cut), part.substr(cut + 1), true};
    }
    static std::size_t find(std::string_view text, char sep, std::size_t from) noexcept {
        return cp950::find_ascii(text, sep, from);
    }
    // 0x01 is never the second byte of a CP950 character: a plain byte cut,
    // which a sink may make itself (item_text).
    static_assert(static_cast<unsigned char>(kFieldSep) < 0x40);
    static constexpr bool kCutsBytes = true;
    static void split(std::string_view text, char sep, std::vector<std::string_view>& out) {
        split_fields(text, sep, out);
    }
    static std::optional<Kind> kind_of(std::string_view format) noexcept { return received_kind(format); }
    static constexpr bool real_package(const Package& part) noexcept { return part.has_fields; }
};

// One frame through the quote streams' decoding loop, with this grammar.
template <class Sink>
void decode_frame(std::span<const std::uint8_t> frame, Sink& sink, Scratch& scratch) {
    stream::decode<Grammar>(frame, sink, scratch.fields, nullptr, &scratch.text);
}

}  // namespace varnex::quote::equity
