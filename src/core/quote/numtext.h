// Number texts of quote messages.
//
// The quote servers send every number as text. Two rules read them:
//
// - integer text: white space at both ends, an optional sign, then decimal
//   digits where a single "_" may stand between two digits;
// - decimal text: white space at both ends, an optional sign, then either
//   digits with at most one decimal point (at least one digit in all) and an
//   optional exponent, or one of the words inf, infinity, nan in any case;
//   a single "_" may stand between two digits of any run.
//
// White space is every character Unicode calls white space (0x09-0x0D,
// 0x1C-0x1F, blank, 0x85, no-break space, the Unicode spaces); digits are
// every Unicode decimal digit with its value (full-width digits included).
// Texts are UTF-8; invalid UTF-8 is no number. Only an allocation failure
// (std::bad_alloc, for texts that need a cleaned copy) escapes these readers.
//
// On top of them sit the lenient readers of the quote records: a price drops
// every "," first and an unreadable price is "no value" (the records show the
// whole number 0 then); an unreadable count is 0.
//
// These rules are those of the number helpers of `Common`; the quote records
// keep their own copy here until the shared one is in the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnex::quote {

// Integer text. Empty when the text is no integer or its value does not fit
// into 64 bits; `too_large`, when given, tells the second case.
std::optional<std::int64_t> read_integer(std::string_view text, bool* too_large = nullptr);

// Decimal text, as the nearest double (ties to even); beyond the double range
// it gives infinity or zero with its sign. Empty when the text is no number.
std::optional<double> read_decimal(std::string_view text);

// A price field: every "," removed, then decimal text. Empty when what remains
// is no number; records show that as the whole number 0, not 0.0.
std::optional<double> parse_float(std::string_view text);

// A count field: integer text, 0 when the text is none (or does not fit into
// 64 bits). Commas are not removed.
inline std::int64_t parse_number(std::string_view text) { return read_integer(text).value_or(0); }

}  // namespace varnex::quote
