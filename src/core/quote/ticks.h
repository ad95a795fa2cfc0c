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
// Each record kind is a plain struct that names its fields and their types,
// together with its `RecordLayout`: the record's class name, the module that
// holds its Python type, and one `FieldRule` per field in declaration order.
// The binding layer builds the Python record from the message fields by that
// layout, one field rule at a time (bind/quote/directrecord.h), reading the
// texts through the field sources of core/quote/itemtexts.h.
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

#include "core/util/decimal.h"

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


// The last field of a frame ends with the END character, a line feed, which
// both readings pass over as trailing white space; it is left off before the
// plain shape is tried.
inline std::string_view without_end(std::string_view s) noexcept {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

inline Price price_of(std::string_view text) {
    if (double v; util::decimal::plain(without_end(text), v)) return v;
    return price_of_text(text);
}

inline Count count_of(std::string_view text) {
    if (Count v; util::decimal::plain_integer(without_end(text), v)) return v;
    return count_of_text(text);
}

// Strict conversions (stock records); throw BadNumber. The plain shape is
// read inline here too (a plain number is always a valid strict one).
double to_real_text(std::string_view text);
Count to_whole_text(std::string_view text);

inline double to_real(std::string_view text) {
    if (double v; util::decimal::plain(text, v)) return v;
    return to_real_text(text);
}

inline Count to_whole(std::string_view text) {
    if (Count v; util::decimal::plain_integer(text, v)) return v;
    return to_whole_text(text);
}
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
inline constexpr int kOwnRule = -1;  // filled by the record kind's own code
// Copied from field k of the contract (foreign ticks: a contract item comes
// before the items of its package): the position contract_field(k).
inline constexpr int kContract = -2;
constexpr int contract_field(int k) { return kContract - k; }
constexpr bool is_contract(int position) { return position <= kContract; }
constexpr std::size_t contract_index(int position) { return static_cast<std::size_t>(kContract - position); }

template <class R, class T>
struct FieldRule {
    const char* name;
    T R::*member;
    int position;
    Conv conv;
    // Whether callbacks usually read the field (a price, a size): a record
    // makes such a field when it is filled, the others when first read.
    bool often = true;
    // A contract field whose value a stream decoder makes once per contract
    // and every record of that contract shares (made when the record is).
    bool shared = false;
    // A text made when its record is filled, where texts otherwise wait for
    // their first read: one that a callback reading more than the price and
    // size nearly always reads (a trade's product and times), short and
    // cheap to make (a refilled record writes it over the str it held).
    bool now = false;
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

// The same rule for a field that callbacks seldom read (running totals,
// counts of orders): its record makes it on its first read, from the
// message's own text.
template <class R, class T>
constexpr FieldRule<R, T> seldom(FieldRule<R, T> rule) {
    rule.often = false;
    return rule;
}

// The same rule for a text made when its record is filled (FieldRule::now).
template <class R, class T>
constexpr FieldRule<R, T> at_once(FieldRule<R, T> rule) {
    rule.now = true;
    return rule;
}

// The same rule for a contract field whose values are shared by the records
// of one contract (see FieldRule::shared).
template <class R, class T>
constexpr FieldRule<R, T> shared(FieldRule<R, T> rule) {
    rule.shared = true;
    return rule;
}

// Whether a field of this rule may wait for its first read in a lazy record:
// a text or a number callbacks seldom read, unless its record shares it or
// makes it at once (FieldRule::now).
template <class Rule>
constexpr bool may_wait(const Rule& rule) {
    return !rule.shared && !rule.now && (rule.conv == Conv::text || !rule.often);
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

}  // namespace varnex::quote
