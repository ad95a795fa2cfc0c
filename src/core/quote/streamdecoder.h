// The quote streams' one decoding loop, with the stream's grammar as a
// parameter.
//
// Every quote stream frames its data the same way: a fixed-length header
// whose first byte (the head) tells a real-time frame from a snapshot answer,
// then a body of text (the END byte that closes the frame stays in it, so the
// last field of a frame ends with it). The body is cut at a package
// separator; the piece before the first separator is read only by a grammar
// that asks for it (kReadsLeadPiece). A package
// is a short format code and its detail. What differs between the streams is
// a parameter of the grammar:
//
//   using Kind                          the stream's record kinds
//   kHeaderLength                       header bytes before the body
//   kHeadReal, kHeadAnswer              the two heads read; others are dropped
//   kPackageSep                         between packages ('|')
//   kAnswerInPackages                   false: a whole answer body is one package
//   kItemSep                            between the items of a package's detail;
//                                       0: the detail is one item, named by
//                                       the package's format
//   kFieldSep                           between the fields of an item
//   kContractFields                     > 0: item 0 of every data package is
//                                       its contract, at least this many fields
//   kEndsEveryKind                      an answer's end closes every kind
//                                       (else only the kind of its format)
//   kEnd                                the END byte
//   kKeepsEnd                           whether the END byte is read as the
//                                       body's last character (else the body
//                                       ends before it)
//   check_text(body)                    the body's encoding; throws FrameError
//                                       (a bool result: whether it is ASCII,
//                                       told to a sink with body_ascii(bool))
//   split_package(package) -> ItemParts format (cut by characters) and detail
//   find(text, sep, from)               next separator (a multi-byte character
//                                       is never taken for one)
//   split(text, sep, out)               cut at every separator, the same way
//                                       (Utf8Text gives check_text, find and
//                                       split to the UTF-8 streams)
//   kind_of(code) -> optional<Kind>     the kind of a format (kItemSep 0) or
//                                       of an item's first field
//   real_package(format)                real time: whether a package is read
//                                       (or real_package(parts), below)
//   ends_answer(detail)                 answer: whether the package ends the
//                                       answer (may throw for a bad detail);
//                                       not with kAnswersEnd = false
//
// A grammar may also give (each has a default that costs nothing):
//
//   text_of(frame, buffer)              the text to cut, made from the whole
//                                       frame (decoded into `buffer`), in
//                                       place of the body and check_text
//   kReadsLeadPiece = true              the piece before the first separator
//                                       is a package like the others
//   kAnswersEnd = false                 no package ends an answer (ends_answer
//                                       is never asked; no answer_end sink)
//   kCutsBytes = true                   split is split_fields: a sink may cut
//                                       an item itself (item_text)
//   split_package(...) .has_fields      false: the package has no detail at
//                                       all (its fields are none, not one
//                                       empty field)
//   real_package(parts)                 in place of real_package(format): the
//                                       real-time filter on the whole package
//                                       rather than its format
//
// In real time a package whose detail is the END character alone carries
// nothing. decode<G> hands what it finds to a sink:
//
//   void contract(Fields)           a data package's contract (grammars with
//                                   one), before the package's items; the
//                                   fields stay valid until the frame ends
//   bool wants(Kind)                real time: whether a record of this kind
//                                   is wanted; when not, the item is skipped
//                                   without being cut
//   void item(Kind, Fields)         real time: one record to build and deliver
//   void item_text(Kind, text, sep) (optional; grammars whose split is
//                                   split_fields, kCutsBytes) in place of
//                                   item: the item's text, for the sink to
//                                   cut at `sep` itself
//   size_t contract_text(text, sep) (optional, the same grammars; real
//                                   time) in place of contract: the contract
//                                   item's text for the sink to cut; its
//                                   number of fields
//   void answer_part(Kind, Fields)  snapshot answer: a record to keep pending
//   void answer_end(Kind)           snapshot answer: the answer of this kind ended
//   void answer_end_all()           (kEndsEveryKind) the whole answer ended
//
// Failures are exceptions whose what() is the failure's text: FrameError for
// the frame's own faults (a short contract among them), and whatever the
// sink throws. What was handed over before a
// failure stands; the rest of the frame is dropped.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/ticks.h"

namespace varnex::quote::stream {

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Format and detail of one package.
struct ItemParts {
    std::string_view format;
    std::string_view detail;
};

// The optional parts of a grammar (see above).
template <class G>
concept MakesText = requires(std::span<const std::uint8_t> frame, std::string& buffer) {
    { G::text_of(frame, buffer) } -> std::convertible_to<std::string_view>;
};
template <class G>
constexpr bool answers_end() {
    if constexpr (requires { G::kAnswersEnd; })
        return G::kAnswersEnd;
    else
        return true;
}
template <class G>
constexpr bool cuts_bytes() {
    if constexpr (requires { G::kCutsBytes; })
        return G::kCutsBytes;
    else
        return false;
}
template <class G>
constexpr bool reads_lead_piece() {
    if constexpr (requires { G::kReadsLeadPiece; })
        return G::kReadsLeadPiece;
    else
        return false;
}

// The body as UTF-8, strictly (no overlong forms, no surrogates, nothing
// above U+10FFFF); FrameError worded like the interpreter's decoder otherwise.
// Whether the body is all ASCII.
bool check_utf8(std::string_view body);

// The first `chars` characters of UTF-8 text `s` and the rest (a character
// that is not ASCII counts as one whatever its length).
ItemParts cut_utf8_chars_slow(std::string_view s, std::size_t chars) noexcept;
inline ItemParts cut_utf8_chars(std::string_view s, std::size_t chars) noexcept {
    std::size_t cut = 0;
    while (cut < chars && cut < s.size() && static_cast<unsigned char>(s[cut]) < 0x80) ++cut;
    if (cut < chars && cut < s.size()) return cut_utf8_chars_slow(s, chars);
    return {s.substr(0, cut), s.substr(cut)};
}

// FrameError for a contract item of `size` fields where `needed` are read.
[[noreturn]] void short_contract(std::size_t size, std::size_t needed);

// Whether `detail` is the END character alone.
template <class G>
constexpr bool is_end_marker(std::string_view detail) noexcept {
    return detail.size() == 1 && detail[0] == static_cast<char>(G::kEnd);
}

namespace detail {

// One package: its end-of-answer test or real-time filter, then its items.
template <class G, bool Answer, class Sink>
[[gnu::always_inline]] inline void package(std::string_view text, Sink& sink, std::vector<std::string_view>& fields,
                                           std::vector<std::string_view>* contract) {
    using Kind = typename G::Kind;
    const auto parts = G::split_package(text);
    if constexpr (Answer && answers_end<G>()) {
        if (G::ends_answer(parts.detail)) {
            if constexpr (G::kEndsEveryKind) {
                sink.answer_end_all();
            } else if (const std::optional<Kind> kind = G::kind_of(parts.format)) {
                sink.answer_end(*kind);
            }
            return;
        }
    } else if constexpr (!Answer) {
        if (is_end_marker<G>(parts.detail)) return;
        if constexpr (requires { G::real_package(parts); }) {
            if (!G::real_package(parts)) return;
        } else {
            if (!G::real_package(parts.format)) return;
        }
    }
    auto deliver = [&](Kind kind) {
        if constexpr (Answer)
            sink.answer_part(kind, Fields(fields));
        else
            sink.item(kind, Fields(fields));
    };

    if constexpr (G::kItemSep == 0) {
        // The detail is one item, of the kind its format names.
        const std::optional<Kind> kind = G::kind_of(parts.format);
        if (!kind || (!Answer && !sink.wants(*kind))) return;
        if constexpr (requires { parts.has_fields; }) {
            if (!parts.has_fields) {
                fields.clear();
                deliver(*kind);
                return;
            }
        }
        if constexpr (!Answer && cuts_bytes<G>() && requires { sink.item_text(*kind, parts.detail, G::kFieldSep); }) {
            // The sink cuts the item itself, as split would.
            sink.item_text(*kind, parts.detail, G::kFieldSep);
            return;
        }
        G::split(parts.detail, G::kFieldSep, fields);
        deliver(*kind);
    } else {
        // Items; the first is the contract of the package (and is an item too).
        const std::string_view detail = parts.detail;
        std::size_t cut = G::find(detail, G::kItemSep, 0);
        std::string_view item = detail.substr(0, cut);
        if constexpr (!Answer && cuts_bytes<G>() && requires { sink.contract_text(item, G::kFieldSep); }) {
            // The sink cuts it, as split would, and tells its fields.
            const std::size_t n = sink.contract_text(item, G::kFieldSep);
            if (n < G::kContractFields) short_contract(n, G::kContractFields);
        } else {
            G::split(item, G::kFieldSep, *contract);
            if (contract->size() < G::kContractFields) short_contract(contract->size(), G::kContractFields);
            sink.contract(Fields(*contract));
        }
        for (;;) {
            // (a kind code is two characters: most items need no search for its end)
            const bool two = item.size() > 2 && item[2] == G::kFieldSep && item[0] != G::kFieldSep &&
                             item[1] != G::kFieldSep;
            const std::string_view code = item.substr(0, two ? 2 : G::find(item, G::kFieldSep, 0));
            const std::optional<Kind> kind = G::kind_of(code);
            if (kind && (Answer || sink.wants(*kind))) {
                if constexpr (!Answer && cuts_bytes<G>() &&
                              requires { sink.item_text(*kind, item, G::kFieldSep); }) {
                    sink.item_text(*kind, item, G::kFieldSep);  // the sink cuts it, as split would
                } else {
                    G::split(item, G::kFieldSep, fields);
                    deliver(*kind);
                }
            }
            if (cut == std::string_view::npos) break;
            const std::size_t start = cut + 1;
            cut = G::find(detail, G::kItemSep, start);
            item = detail.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        }
    }
}

// The packages of a body, in order (a whole answer body is one package when
// the grammar says so).
template <class G, bool Answer, class Sink>
void packages(std::string_view body, Sink& sink, std::vector<std::string_view>& fields,
              std::vector<std::string_view>* contract) {
    if constexpr (Answer && !G::kAnswerInPackages) {
        package<G, Answer>(body, sink, fields, contract);
    } else {
        std::size_t at = G::find(body, G::kPackageSep, 0);
        if constexpr (reads_lead_piece<G>()) {
            package<G, Answer>(body.substr(0, at), sink, fields, contract);
        }
        while (at != std::string_view::npos) {
            const std::size_t start = at + 1;
            at = G::find(body, G::kPackageSep, start);
            package<G, Answer>(body.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start),
                               sink, fields, contract);
        }
    }
}

}  // namespace detail

// Decodes one whole frame. `fields` is the caller's scratch list (kept across
// frames so that it is not allocated again); grammars with a contract need a
// second one, `contract`, and grammars that make their text (text_of) a
// buffer for it, `text`.
template <class G, class Sink>
void decode(std::span<const std::uint8_t> frame, Sink& sink, std::vector<std::string_view>& fields,
            std::vector<std::string_view>* contract = nullptr, std::string* text = nullptr) {
    std::string_view body;
    if constexpr (MakesText<G>) {
        body = G::text_of(frame, *text);
    } else {
        constexpr std::size_t kLeast = G::kHeaderLength + (G::kKeepsEnd ? 0 : 1);
        if (frame.size() < kLeast) {
            throw FrameError("unpack requires a buffer of " + std::to_string(kLeast) + " bytes");
        }
        body = std::string_view(reinterpret_cast<const char*>(frame.data()) + G::kHeaderLength,
                                frame.size() - kLeast);
        if constexpr (requires { sink.body_ascii(G::check_text(body)); })
            sink.body_ascii(G::check_text(body));
        else
            G::check_text(body);
    }
    if (frame[0] == G::kHeadReal)
        detail::packages<G, false>(body, sink, fields, contract);
    else if (frame[0] == G::kHeadAnswer)
        detail::packages<G, true>(body, sink, fields, contract);
}

// The parts of a grammar that every UTF-8 stream shares: the text check and
// byte-wise separators (in UTF-8 no byte of a multi-byte character is ASCII,
// so a separator byte is always a separator).
struct Utf8Text {
    static constexpr bool kCutsBytes = true;  // split is split_fields
    static bool check_text(std::string_view body) { return check_utf8(body); }
    static std::size_t find(std::string_view text, char sep, std::size_t from) noexcept {
        return text.find(sep, from);
    }
    static void split(std::string_view text, char sep, std::vector<std::string_view>& out) {
        split_fields(text, sep, out);
    }
};

}  // namespace varnex::quote::stream
