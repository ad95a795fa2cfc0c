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
// decode_frame walks one frame and hands each item to a sink:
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
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/homekinds.h"
#include "core/quote/ticks.h"
#include "core/util/utf8.h"

namespace varnex::quote::home {

inline constexpr std::size_t kHeaderLength = 50;
inline constexpr std::uint8_t kHeadReal = 0x23;
inline constexpr std::uint8_t kHeadQuery = 0x24;
inline constexpr char kEndChar = '\n';

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Kind and detail of one item, split by characters (kinds are ASCII; a
// first character that is not ASCII makes a kind that matches no row).
struct ItemParts {
    std::string_view format;
    std::string_view detail;
};
ItemParts split_item(std::string_view item);

inline bool is_end_marker(std::string_view detail) noexcept { return detail.size() == 1 && detail[0] == kEndChar; }

template <class Sink>
void decode_frame(std::span<const std::uint8_t> frame, Sink& sink, std::vector<std::string_view>& fields) {
    if (frame.size() < kHeaderLength) {
        throw FrameError("unpack requires a buffer of " + std::to_string(kHeaderLength) + " bytes");
    }
    const std::string_view body(reinterpret_cast<const char*>(frame.data()) + kHeaderLength,
                                frame.size() - kHeaderLength);
    const char* reason = nullptr;
    std::size_t bad_length = 0;
    const std::size_t bad = utf8::error_at(body, &reason, &bad_length);
    if (bad != std::string_view::npos) throw FrameError(utf8::error_text(body, bad, reason, bad_length));

    const std::uint8_t head = frame[0];
    if (head == kHeadQuery) {
        const ItemParts parts = split_item(body);
        const auto kind = received_kind(parts.format);
        if (is_end_marker(parts.detail)) {
            if (kind) sink.answer_end(*kind);
        } else if (kind) {
            split_fields(parts.detail, '@', fields);
            sink.answer_part(*kind, Fields(fields));
        }
        return;
    }
    if (head != kHeadReal) return;

    std::size_t at = body.find('|');
    if (at == std::string_view::npos) return;
    while (at != std::string_view::npos) {
        const std::size_t start = at + 1;
        at = body.find('|', start);
        const std::string_view item = body.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                                       : at - start);
        const ItemParts parts = split_item(item);
        if (is_end_marker(parts.detail)) continue;
        const auto kind = received_kind(parts.format);
        if (!kind || !sink.wants(*kind)) continue;
        split_fields(parts.detail, '@', fields);
        sink.item(*kind, Fields(fields));
    }
}

}  // namespace varnex::quote::home
