// Small text operations of the order logic.
#pragma once

#include <string>
#include <string_view>

namespace varnex::order {

// `s` without white space at either end, white space being what the host
// language's str.strip() removes (ASCII blanks and controls 0x09-0x0D and
// 0x1C-0x1F, and the Unicode spaces such as U+00A0 and U+3000). UTF-8 text.
std::string_view strip(std::string_view s) noexcept;

// Local time now, formatted by strftime's `format`.
std::string local_time(const char* format);

// The numbers of the text fields of order messages (the host language's
// float() and int() on the text): the value, or the integer 0 when the text
// is no number. parse_float removes every "," first; parse_number does not.
struct Num;
Num parse_float(std::string_view text);
Num parse_number(std::string_view text);

}  // namespace varnex::order
