// Numbers and month letters read from the text fields of quote and order
// messages. Pure functions of their input, safe on any thread.
//
// Text is UTF-8. White space is every character Unicode classes as white space
// (blank, tab, line breaks, the separators 0x1C-0x1F, 0x85, no-break space and
// the other Unicode spaces); decimal digits are every character Unicode classes
// as a decimal digit (full-width digits included), each with its digit value.
// A single "_" may stand between two digits. Malformed UTF-8 is never a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnex::numtext {

// Integer text: white space at both ends, an optional sign, then digits and
// nothing else. nullopt when the text is no integer or its value does not fit
// in 64 bits.
std::optional<std::int64_t> read_integer(std::string_view text) noexcept;

// The integer of `text`, 0 when it is no integer (read_integer's rule).
inline std::int64_t parse_number(std::string_view text) noexcept { return read_integer(text).value_or(0); }

// Real text after every "," is removed: white space at both ends, an optional
// sign, then a decimal number (digits with at most one point and at least one
// digit, an optional exponent) or one of the words inf, infinity, nan in any
// letter case. The value is the nearest double (ties to even); too large gives
// infinity, too small zero, both with their sign. nullopt when the text is no
// number: callers that print the value show that failure as the whole number 0.
// Throws only std::bad_alloc (long texts are copied once).
std::optional<double> parse_float(std::string_view text);

// Month letters, months 1 to 12: calls "A".."L", puts "M".."X". Any other
// month gives the empty text.
std::string_view call_month_code(std::int64_t month) noexcept;
std::string_view put_month_code(std::int64_t month) noexcept;
// The same for a month given as integer text ("03", " 3 ", "+3").
std::string_view call_month_code(std::string_view month) noexcept;
std::string_view put_month_code(std::string_view month) noexcept;

// Characters of UTF-8 text, counted as code points: every byte that is not a
// continuation byte (10xxxxxx) starts one.
std::size_t char_count(std::string_view text) noexcept;

// Byte range of the character at index `i` (same counting), or an empty view
// past the end.
std::string_view char_at(std::string_view text, std::size_t i) noexcept;

// The last `n` characters of `text` (all of it when shorter).
std::string_view last_chars(std::string_view text, std::size_t n) noexcept;

}  // namespace varnex::numtext
