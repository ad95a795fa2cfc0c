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
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/quote/abroadkinds.h"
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

template <class Sink>
void decode_frame(std::span<const std::uint8_t> frame, Sink& sink, std::vector<std::string_view>& fields,
                  std::vector<std::string_view>& contract) {
    stream::decode<Grammar>(frame, sink, fields, &contract);
}

}  // namespace varnex::quote::abroad
