// Building quote records from the text fields of one quote message.
//
// A quote message item is cut into text fields (at "@" for domestic items,
// at 0x01 for foreign and stock items). Every quote record takes each of its
// fields from one position of that list by one of five conversions:
//
//   text   the field unchanged
//   price  `price_of`: commas dropped, real text; unreadable = no value (the
//          record shows the whole number 0 then)
//   count  `count_of`: integer text; unreadable = 0
//   real   `to_real`: real text, commas not allowed; unreadable is an error
//   whole  `to_whole`: integer text; unreadable is an error
//
// (the number rules are those of core/util/numtext.h; real and whole are the
// strict forms the stock records use).
//
// Each record kind is a plain struct whose text members view the message
// fields they came from (so the struct must not outlive the message text),
// together with its `RecordLayout`: the record's class name, the module that
// holds its Python type, and one `FieldRule` per field in declaration order.
// `build<R>(fields)` fills a struct from the fields; the binding layer turns
// it into the Python record using the same layout.
#pragma once


#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace varnex::quote {

using Text = std::string_view;
using Price = std::optional<double>;  // no value: the text was no number
using Count = std::int64_t;
using Fields = std::span<const std::string_view>;

// A position that the record reads is missing: the message is too short.
class MissingField : public std::out_of_range {
public:
    MissingField(std::size_t position, std::size_t size);
    std::size_t position() const noexcept { return position_; }

private:
    std::size_t position_;
};

// A field of a stock record that must be a number is none.
class BadNumber : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The message's text of a strict conversion failure: "could not convert string
// to float: '1,5'" / "invalid literal for int() with base 10: '12.0'", control
// characters and quotes escaped; a whole number beyond 64 bits says so.
std::string bad_real_message(std::string_view text);
std::string bad_whole_message(std::string_view text, bool too_large = false);

// Lenient conversions (domestic and foreign records): no text makes them fail
// (only an allocation failure can). The plain shape almost every quote
// number has is read inline (the stream decoders call these per field);
// everything else goes to the full rules.
Price price_of_text(std::string_view text);
Count count_of_text(std::string_view text);

namespace plain {

inline constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// ASCII digits with at most one point and nothing else (no sign, blank or
// exponent), at most 15 digits: the digits as an exact integer divided by an
// exact power of ten, one correctly rounded operation, so the same double as
// the full reading. False for any other text.
inline bool decimal(std::string_view s, double& out) noexcept {
    if (s.empty() || s.size() > 16) return false;
    std::int64_t digits = 0;
    int count = 0, fraction = -1;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d < 10) {
            digits = digits * 10 + d;
            ++count;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0 || count > 15) return false;
    out = static_cast<double>(digits);
    if (fraction > 0) out /= kPow10[fraction];
    return true;
}

// ASCII digits only, 1 to 18 of them (always within 64 bits).
inline bool integer(std::string_view s, std::int64_t& out) noexcept {
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d >= 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace plain

// The last field of a frame ends with the END character, a line feed, which
// both readings pass over as trailing white space; it is left off before the
// plain shape is tried.
inline std::string_view without_end(std::string_view s) noexcept {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

inline Price price_of(std::string_view text) {
    if (double v; plain::decimal(without_end(text), v)) return v;
    return price_of_text(text);
}

inline Count count_of(std::string_view text) {
    if (Count v; plain::integer(without_end(text), v)) return v;
    return count_of_text(text);
}

// Strict conversions (stock records); throw BadNumber.
double to_real(std::string_view text);
Count to_whole(std::string_view text);
// The values of to_real / to_whole, empty where those throw; `too_large` tells
// an integer text beyond 64 bits.
std::optional<double> read_real(std::string_view text);
std::optional<Count> read_whole(std::string_view text, bool* too_large = nullptr);

// The field at `position`, or MissingField.
inline std::string_view field_at(Fields fields, std::size_t position) {
    if (position >= fields.size()) throw MissingField(position, fields.size());
    return fields[position];
}

// Cuts `text` at every `sep` into `out` (cleared first); empty pieces stay.
void split_fields(std::string_view text, char sep, std::vector<std::string_view>& out);

enum class Conv : std::uint8_t { text, price, count, real, whole };

// Where a field comes from besides a message position.
inline constexpr int kOwnRule = -1;   // filled by the record kind's own code
inline constexpr int kContract = -2;  // copied from the contract (foreign ticks)

template <class R, class T>
struct FieldRule {
    const char* name;
    T R::*member;
    int position;
    Conv conv;
};

template <class R>
constexpr FieldRule<R, Text> text(const char* name, Text R::*m, int pos) {
    return {name, m, pos, Conv::text};
}
template <class R>
constexpr FieldRule<R, Price> price(const char* name, Price R::*m, int pos) {
    return {name, m, pos, Conv::price};
}
template <class R>
constexpr FieldRule<R, Count> count(const char* name, Count R::*m, int pos) {
    return {name, m, pos, Conv::count};
}
template <class R>
constexpr FieldRule<R, double> real(const char* name, double R::*m, int pos) {
    return {name, m, pos, Conv::real};
}
template <class R>
constexpr FieldRule<R, Count> whole(const char* name, Count R::*m, int pos) {
    return {name, m, pos, Conv::whole};
}
template <class R, class T>
constexpr FieldRule<R, T> own(const char* name, T R::*m) {
    return {name, m, kOwnRule, Conv::text};
}

// Specialised by every record kind:
//   static constexpr const char* name;     Python class name
//   static constexpr const char* module;   module that holds the Python type
//   static constexpr auto fields;          std::tuple of FieldRule, declaration order
template <class R>
struct RecordLayout;

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(RecordLayout<R>::fields)>>;

// Calls f(rule) for every field rule of R in declaration order.
template <class R, class F>
constexpr void for_each_rule(F&& f) {
    std::apply([&](const auto&... rule) { (f(rule), ...); }, RecordLayout<R>::fields);
}

// Sets every field of `r` that comes from a message position, in declaration
// order (so the first missing position is the one reported).
template <class R>
void fill_from_fields(R& r, Fields fields) {
    for_each_rule<R>([&](const auto& rule) {
        using T = std::remove_cvref_t<decltype(r.*rule.member)>;
        if (rule.position < 0) return;
        std::string_view s = field_at(fields, static_cast<std::size_t>(rule.position));
        if constexpr (std::is_same_v<T, Text>) {
            r.*rule.member = s;
        } else if constexpr (std::is_same_v<T, Price>) {
            r.*rule.member = price_of(s);
        } else if constexpr (std::is_same_v<T, double>) {
            r.*rule.member = to_real(s);
        } else if constexpr (std::is_same_v<T, Count>) {
            r.*rule.member = rule.conv == Conv::whole ? to_whole(s) : count_of(s);
        }
        // Other member types (lists) are always the record kind's own fields.
    });
}

// A record of kind R with every message-position field filled.
template <class R>
R filled(Fields fields) {
    R r{};
    fill_from_fields(r, fields);
    return r;
}

// The record of kind R from the fields of one message. Throws MissingField
// when the message is too short and, for stock records, BadNumber. A kind
// with fields of its own specialises it (DTickDataTrade, hometicks.h).
template <class R>
R build(Fields fields) {
    return filled<R>(fields);
}

// A foreign tick record of kind R from its contract and the fields of its
// item (abroadticks.h).
struct FContract;
template <class R>
R build(const FContract& contract, Fields fields);

}  // namespace varnex::quote
