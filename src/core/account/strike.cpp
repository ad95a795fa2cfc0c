#include "core/account/strike.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace varnex::account {

namespace {

// White space as the interpreter strips it around a number: the ASCII blanks
// and separators and the Unicode spaces.
bool is_space(char32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
        c == 0x3000)
        return true;
    return c >= 0x2000 && c <= 0x200A;
}

// Decodes the code point at `s[i]`; invalid UTF-8 gives U+FFFD (never a space).
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 1) return b < 0x80 ? b : 0xFFFD;
    if (i + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    return c;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len;
        if (!is_space(decode(s, start, len))) break;
        start += len;
    }
    std::size_t end = start;  // the end of the last character that is not a space
    for (std::size_t i = start; i < s.size();) {
        std::size_t len;
        const char32_t c = decode(s, i, len);
        i += len;
        if (!is_space(c)) end = i;
    }
    return s.substr(start, end - start);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<double> strike_number(std::string_view utf8) {
    std::string_view s = trim(utf8);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_nocase(s, "inf") || equals_nocase(s, "infinity")) return sign * std::numeric_limits<double>::infinity();
    if (equals_nocase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], at least one digit in the mantissa
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) {
            if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives zero, as the interpreter reads it.
        std::string_view mantissa = s.substr(0, mantissa_end);
        long long magnitude = exponent;  // decimal position of the first significant digit
        std::size_t k = 0;
        while (k < mantissa.size() && (mantissa[k] == '0' || mantissa[k] == '.')) ++k;
        const std::size_t point = int_digits;
        if (k < point) magnitude += static_cast<long long>(point - k);
        else magnitude -= static_cast<long long>(k - point);  // k counts the point once past it
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return sign * value;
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
