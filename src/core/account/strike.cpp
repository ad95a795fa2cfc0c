#include "core/account/strike.h"

#include "core/util/numtext.h"

#include <charconv>
#include <cmath>

namespace varnex::account {

std::optional<double> strike_number(std::string_view utf8) {
    // The interpreter's own number rule, which has no group separator.
    if (utf8.find(',') != std::string_view::npos) return std::nullopt;
    return numtext::parse_float(utf8);
}

std::optional<std::string> strike_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Fixed point with four decimals, correctly rounded (ties to even).
    char digits[400];
    const double magnitude = std::fabs(value);
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 4);
    std::string body(digits, r.ptr);
    std::string fixed;
    if (std::signbit(value)) fixed.push_back('-');
    // "09.4f": zeros between the sign and the digits up to nine characters.
    const std::size_t width = fixed.size() + body.size();
    if (width < 9) fixed.append(9 - width, '0');
    fixed += body;
    std::string out;
    for (char c : fixed) {
        if (c != '.') out.push_back(c);
    }
    if (out.size() < 9) out.insert(0, 9 - out.size(), '0');
    return out;
}

}  // namespace varnex::account
