// The strike text of a combination request: the strike to four decimals,
// times 10000, at least nine characters, filled on the left with "0"
// (21000 -> "210000000", 0.5 -> "000005000", 123.45678 -> "001234568").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex::account {

// The value of a strike given as text, by the interpreter's own rule for
// text to number: an optionally signed decimal literal with an optional
// fraction and exponent, white space around it ignored, single "_" between
// digits and any Unicode decimal digits allowed ("21000", " 0.5 ", "2.1e4",
// "21_000", "２１０００"). nullopt for anything else (an empty text, a word,
// a group separator ","). "inf", "infinity" and "nan" in any case read as
// the non-finite values, and so does a literal too large for a double.
std::optional<double> strike_number(std::string_view utf8);

// The strike text of a finite value: the value written to four decimals
// (nearest, a tie to the even digit) at least nine characters wide with
// zeros after any sign, its point removed, then filled on the left with "0"
// to nine characters. nullopt for infinities and NaN.
std::optional<std::string> strike_text(double value);

}  // namespace varnex::account
