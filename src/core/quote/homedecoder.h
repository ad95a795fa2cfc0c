// The domestic quote stream: what one frame from the quote server holds.
//
// A frame is the 50-byte quote header, the body and the END byte 0x0A. The
// body and the END byte together are UTF-8 text (checked strictly before
// anything is read). Only the head is read of the header:
//
// - 0x23 (real time): the text cut at "|"; the first piece is never read,
//   every later piece is one item. A text without "|" carries nothing.
// - 0x24 (snapshot answer): the whole text is one item.
//
// An item is its kind (two characters, or four when it begins with a capital
// "X") and its detail, the rest. A detail that is the END character alone
// ends an answer (and is skipped in real time); any other detail is cut at
// "@" into the fields of one record. The last field of a frame keeps the END
// character. An empty item fails the frame; items of a kind that matches no
// row are passed over.
//
// decode_frame walks one frame (the shared loop of core/quote/streamdecoder.h
// over this grammar) and hands each item to a sink:
//
//   bool wants(Kind)             real time: whether a record of this kind is
//                                wanted (its callback is set); when not, the
//                                item is skipped without being cut
//   void item(Kind, Fields)      real time: one record to build and deliver
//   void answer_part(Kind, Fields)  snapshot answer: a record to keep pending
//   void answer_end(Kind)           snapshot answer: the answer of this kind ended
//
// Failures are exceptions whose what() is the failure's text: FrameError for
// the frame's own faults, and whatever the sink throws. Items handed over
// before a failure stand; the rest of the frame is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/homekinds.h"
#include "core/quote/streamdecoder.h"
#include "core/quote/ticks.h"

namespace varnex::quote::home {

inline constexpr std::size_t kHeaderLength = 50;
inline constexpr std::uint8_t kHeadReal = 0x23;
inline constexpr std::uint8_t kHeadQuery = 0x24;
inline constexpr char kEndChar = '\n';

using stream::FrameError;
using stream::ItemParts;

// Kind and detail of one item, split by characters (kinds are ASCII; a
// first character that is not ASCII makes a kind that matches no row). An
// empty item is a FrameError.
[[noreturn]] void empty_item();
inline ItemParts split_item(std::string_view item) {
    if (item.empty()) empty_item();
    return stream::cut_utf8_chars(item, item[0] == 'X' ? 4 : 2);
}

constexpr bool is_end_marker(std::string_view detail) noexcept { return detail.size() == 1 && detail[0] == kEndChar; }

// The domestic stream's grammar (see core/quote/streamdecoder.h).
struct Grammar : stream::Utf8Text {
    using Kind = home::Kind;
    static constexpr std::size_t kHeaderLength = home::kHeaderLength;
    static constexpr std::uint8_t kHeadReal = home::kHeadReal;
    static constexpr std::uint8_t kHeadAnswer = home::kHeadQuery;
    static constexpr char kPackageSep = '|';
    static constexpr bool kAnswerInPackages = false;
    static constexpr char kItemSep = 0;  // a package is one item
    static constexpr char kFieldSep = '@';
    static constexpr std::size_t kContractFields = 0;
    static constexpr bool kEndsEveryKind = false;
    static constexpr char kEnd = kEndChar;
    static constexpr bool kKeepsEnd = true;

    static ItemParts split_package(std::string_view package) { return split_item(package); }
    static constexpr std::optional<Kind> kind_of(std::string_view format) noexcept { return received_kind(format); }
    static constexpr bool real_package(std::string_view) noexcept { return true; }
    static constexpr bool ends_answer(std::string_view detail) noexcept { return is_end_marker(detail); }
};

template <class Sink>
void decode_frame(std::span<const std::uint8_t> frame, Sink& sink, std::vector<std::string_view>& fields) {
    stream::decode<Grammar>(frame, sink, fields);
}

}  // namespace varnex::quote::home
