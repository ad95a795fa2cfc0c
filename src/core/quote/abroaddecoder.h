// The foreign quote stream: what one frame from the foreign quote server
// holds.
//
// A frame is the 50-byte quote header, the body and the END byte 0x0A. The
// body and the END byte together are UTF-8 text (checked strictly before
// anything is read). Only the head is read of the header:
//
// - 0x52 (real time) and 0x53 (snapshot answer): the text cut at "|"; the
//   first piece is never read, every later piece is one package. A text
//   without "|" carries nothing.
// - A package is its format (its first two characters) and its detail, the
//   rest. The detail is cut at "@" into items, each item at 0x01 into its
//   fields. Item 0 is the package's contract: exchange, symbol, month,
//   strike, side and the two display factors (more fields are ignored; fewer
//   fail the frame). Every item, item 0 included, whose first field is a
//   kind code ("P1" to "P7") is one record of that kind, built from the
//   contract and the item's fields; other items are passed over.
// - Real time: only packages of format "PT" are read; one whose detail is
//   the END character alone carries nothing.
// - Snapshot answer: the format is not read. A package whose detail begins
//   with "0" ends the answer (of every kind); an empty detail fails the frame.
//   An answer may span any number of packages and frames.
//
// The last field of a frame keeps the END character. decode_frame is the
// shared loop of core/quote/streamdecoder.h over this grammar; its sink gets
// contract(Fields) before the items of each data package (the contract
// item's fields, which the package's records take their contract fields
// from) and answer_end_all() at the end of an answer. Which record each kind
// makes is the table of core/quote/abroadkinds.h.
//
// A sink that cuts the items itself (contract_text and item_text) gets a
// real-time frame from one pass over its body that finds where every
// package and item ends and tells whether the body is ASCII, which stands
// for its UTF-8 check (a body that is not ASCII is checked strictly before
// anything is read, as every other frame).
#pragma once

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/quote/abroadkinds.h"
#include "core/quote/fieldcut.h"
#include "core/quote/streamdecoder.h"
#include "core/wire/frame.h"

namespace varnex::quote::abroad {

inline constexpr std::string_view kRealFormat = "PT";
using quote::kContractFields;  // a package's contract: seven fields at least

struct Grammar : stream::Utf8Text {
    using Kind = abroad::Kind;
    static constexpr std::size_t kHeaderLength = wire::kHeaderLength;
    static constexpr std::uint8_t kHeadReal = wire::quote::kFHeadReal;
    static constexpr std::uint8_t kHeadAnswer = wire::quote::kFHeadQuery;
    static constexpr char kPackageSep = '|';
    static constexpr bool kAnswerInPackages = true;
    static constexpr char kItemSep = '@';
    static constexpr char kFieldSep = '\x01';
    static constexpr std::size_t kContractFields = abroad::kContractFields;
    static constexpr bool kEndsEveryKind = true;
    static constexpr char kEnd = '\n';
    static constexpr bool kKeepsEnd = true;

    static stream::ItemParts split_package(std::string_view package) noexcept {
        return stream::cut_utf8_chars(package, 2);
    }
    static constexpr std::optional<Kind> kind_of(std::string_view code) noexcept { return abroad::kind_of(code); }
    static constexpr bool real_package(std::string_view format) noexcept { return format == kRealFormat; }
    static bool ends_answer(std::string_view detail) {
        if (detail.empty()) throw stream::FrameError("a snapshot package without detail");
        return detail[0] == '0';
    }
};

// A sink that cuts the contract and the items itself (contract_text and
// item_text of core/quote/streamdecoder.h).
template <class S>
concept CutSink = requires(S& s, Kind k, std::string_view text) {
    { s.contract_text(text, Grammar::kFieldSep) } -> std::convertible_to<std::size_t>;
    s.item_text(k, text, Grammar::kFieldSep);
};

// One real-time package of a body cut at once, from `start` to `end`; the
// places of its item separators are `first` to `last`.
template <class Sink>
void real_package_cut(std::string_view body, std::uint32_t start, std::uint32_t end, const std::uint32_t* first,
                      const std::uint32_t* last, Sink& sink) {
    constexpr char sep = Grammar::kFieldSep;
    const char* b = body.data();
    const stream::ItemParts parts = Grammar::split_package(std::string_view(b + start, end - start));
    if (stream::is_end_marker<Grammar>(parts.detail)) return;
    if (!Grammar::real_package(parts.format)) return;
    // (the format is "PT": every item separator of the package is in its detail)
    std::uint32_t from = start + static_cast<std::uint32_t>(parts.format.size());
    std::string_view item(b + from, (first != last ? *first : end) - from);
    const std::size_t n = sink.contract_text(item, sep);  // item 0: the contract, an item too
    if (n < kContractFields) stream::short_contract(n, kContractFields);
    for (const std::uint32_t* at = first;;) {
        // (a kind code is two characters: most items need no search for its end)
        const bool two = item.size() > 2 && item[2] == sep && item[0] != sep && item[1] != sep;
        const std::optional<Kind> kind = abroad::kind_of(item.substr(0, two ? 2 : item.find(sep)));
        if (kind && sink.wants(*kind)) sink.item_text(*kind, item, sep);
        if (at == last) break;
        from = *at++ + 1;
        item = std::string_view(b + from, (at != last ? *at : end) - from);
    }
}

// A real-time body for a CutSink: one pass finds where every package and
// item ends and tells whether the body is ASCII, which stands for its
// UTF-8 check (a body that is not is checked as every other one).
template <class Sink>
void decode_real_cut(std::string_view body, Sink& sink) {
    PlaceRoom<1024> room;
    std::uint32_t* const places = room.for_text(body);
    const CutPlaces cut = cut_places_any(body, places, 0, Grammar::kPackageSep, Grammar::kItemSep);
    const bool ascii = cut.ascii || Grammar::check_text(body);  // (throws when it is not UTF-8)
    if constexpr (requires { sink.body_ascii(ascii); }) sink.body_ascii(ascii);
    const char* b = body.data();
    const std::uint32_t* at = places;
    const std::uint32_t* const last = places + (cut.count - 1);  // (*last: the body's size)
    // (the piece before the first '|' is never read)
    while (at != last && b[*at] != Grammar::kPackageSep) ++at;
    while (at != last) {
        const std::uint32_t* next = at + 1;
        while (next != last && b[*next] != Grammar::kPackageSep) ++next;
        real_package_cut(body, *at + 1, *next, at + 1, next, sink);
        at = next;
    }
}

template <class Sink>
void decode_frame(std::span<const std::uint8_t> frame, Sink& sink, std::vector<std::string_view>& fields,
                  std::vector<std::string_view>& contract) {
    if constexpr (CutSink<Sink>) {
        if (frame.size() >= Grammar::kHeaderLength && frame[0] == Grammar::kHeadReal &&
            frame.size() - Grammar::kHeaderLength <= UINT32_MAX / 2) {
            decode_real_cut(std::string_view(reinterpret_cast<const char*>(frame.data()) + Grammar::kHeaderLength,
                                             frame.size() - Grammar::kHeaderLength),
                            sink);
            return;
        }
    }
    stream::decode<Grammar>(frame, sink, fields, &contract);
}

}  // namespace varnex::quote::abroad
