/*
 * Turns number text into a 64-bit integer or a double in two stages. A quick reader first tries
 * the plain ASCII shape without copying; its refusal is no verdict, it only sends the text on to
 * the full rules. There ascii_number_text reduces the text to trimmed ASCII, and integer_of or
 * decimal_of checks every character and converts. Whatever a quick reader accepts must therefore
 * read the same under the full rules. A cleaned copy lives in a string local to the public reader,
 * so the views passed between the steps hold only during that call.
 */
#include "core/quote/numtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale.h>
#include <string>

namespace varnex::quote {

namespace {

// First code point (the zero) of every run of ten Unicode decimal digits
// outside ASCII, ascending (Unicode 14).
constexpr char32_t kDigitZeros[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,
    0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,
    0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450,
    0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0,
    0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

constexpr bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }
constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool unicode_space(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Value of a non-ASCII decimal digit, or -1.
int unicode_digit(char32_t c) {
    const char32_t* end = std::end(kDigitZeros);
    // The search needs kDigitZeros ascending: it finds the first zero above c, so the entry before
    // it starts the only run that can hold c. For 0x665 that entry is 0x660 and the digit 5; for
    // 0x66A the distance is 10, so -1.
    const char32_t* it = std::upper_bound(std::begin(kDigitZeros), end, c);
    if (it == std::begin(kDigitZeros)) return -1;
    char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// Strict UTF-8: one code point from [p, end), advancing p; -1 when invalid.
long next_code_point(const unsigned char*& p, const unsigned char* end) {
    // Reads without a check, so the caller must make sure that p is before end.
    unsigned char b = *p++;
    if (b < 0x80) return b;
    int extra;
    char32_t cp;
    // C0 and C1 could only start an overlong two-byte form and F5 upwards would pass U+10FFFF, so
    // these leads fall through to -1, as does a stray continuation byte.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return -1;
    }
    if (end - p < extra) return -1;
    for (int i = 0; i < extra; ++i) {
        unsigned char c = *p++;
        if ((c & 0xC0) != 0x80) return -1;
        // Each continuation byte adds six bits: EF BC 95 goes from 0xF over 0x3FC to 0xFF15, the
        // full-width 5.
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return static_cast<long>(cp);
}

std::string_view trim_ascii(std::string_view s);

// The text as plain ASCII with its white space trimmed: Unicode digits become
// ASCII digits, Unicode spaces blanks, and "," is dropped when asked. Empty
// when the text holds a character that no number can contain. `buf` holds the
// copy when one is needed.
std::optional<std::string_view> ascii_number_text(std::string_view text, bool drop_commas, std::string& buf) {
    // Text without non-ASCII bytes or commas to drop is used in place; otherwise the result points
    // into `buf`, which must outlive it.
    bool plain = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || (drop_commas && c == ',')) {
            plain = false;
            break;
        }
    }
    std::string_view s = text;
    if (!plain) {
        buf.clear();
        buf.reserve(text.size());
        auto* p = reinterpret_cast<const unsigned char*>(text.data());
        auto* end = p + text.size();
        while (p < end) {
            long cp = next_code_point(p, end);
            if (cp < 0) return std::nullopt;
            if (cp < 0x80) {
                // Other ASCII passes unjudged, letters included; integer_of and decimal_of refuse
                // what does not belong.
                if (!(drop_commas && cp == ',')) buf.push_back(static_cast<char>(cp));
            } else if (unicode_space(static_cast<char32_t>(cp))) {
                buf.push_back(' ');
            } else if (int d = unicode_digit(static_cast<char32_t>(cp)); d >= 0) {
                buf.push_back(static_cast<char>('0' + d));
            } else {
                return std::nullopt;
            }
        }
        s = buf;
    }
    // Trimming comes last so that blanks made from Unicode spaces, or bared by a dropped comma, go
    // too: ", 5" with commas dropped gives "5". A blank inside stays and makes the number fail.
    return trim_ascii(s);
}

// `too_large` must be false on entry, because the loop reads it as its own state. It ends true
// only for a well-formed integer that does not fit.
std::optional<std::int64_t> integer_of(std::string_view s, bool& too_large) {
    size_t i = 0;
    const size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == n) return std::nullopt;
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    bool after_digit = false;
    for (; i < n; ++i) {
        char c = s[i];
        if (ascii_digit(c)) {
            unsigned d = static_cast<unsigned>(c - '0');
            // Tests value * 10 + d > limit without overflowing. At 922337203685477580 the next
            // digit 8 is too much for a positive number, whose bound is then 922337203685477579,
            // but fits a negative one.
            if (too_large || value > (limit - d) / 10) {
                too_large = true;  // keep reading: the rest must still be digits
            } else {
                value = value * 10 + d;
            }
            after_digit = true;
        } else if (c == '_' && after_digit && i + 1 < n && ascii_digit(s[i + 1])) {
            after_digit = false;
        } else {
            too_large = false;
            return std::nullopt;
        }
    }
    if (too_large) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(value);
    // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is returned
    // directly.
    return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(value);
}

// `lower` must already be lower case; only the letters of `a` are folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// A run of digits from s[i] on, a single "_" allowed between two digits.
// Returns the number of digits read; `underscore` is set when one was seen.
size_t digit_run(std::string_view s, size_t& i, bool& underscore) {
    size_t digits = 0;
    while (i < s.size()) {
        if (ascii_digit(s[i])) {
            ++digits;
            ++i;
        } else if (s[i] == '_' && digits > 0 && ascii_digit(s[i - 1]) && i + 1 < s.size() &&
                   ascii_digit(s[i + 1])) {
            underscore = true;
            ++i;
        } else {
            break;
        }
    }
    return digits;
}

// Reads an unsigned decimal literal beyond the range of from_chars (overflow
// or underflow): the C library's reading in the C locale saturates as wanted.
double out_of_range_value(std::string_view s) {
    // The C locale keeps "." the decimal point whatever locale the process has set; it is made
    // once, on the first call.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string z(s);
    return strtod_l(z.c_str(), nullptr, c_locale);
}

std::optional<double> decimal_of(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::string_view body = s.substr(i);
    double value;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        size_t j = 0;
        bool underscore = false;
        size_t digits = digit_run(body, j, underscore);
        if (j < body.size() && body[j] == '.') {
            ++j;
            digits += digit_run(body, j, underscore);
        }
        // Counting both sides of the point together lets "1." and ".5" through but refuses ".", a
        // lone sign and empty text.
        if (digits == 0) return std::nullopt;
        if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
            ++j;
            if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
            if (digit_run(body, j, underscore) == 0) return std::nullopt;
        }
        if (j != body.size()) return std::nullopt;
        std::string clean;
        // from_chars would stop at a "_", so "1_000.5" is converted from the copy "1000.5". The
        // underscores were already checked by digit_run.
        if (underscore) {
            clean.reserve(body.size());
            for (char c : body)
                if (c != '_') clean.push_back(c);
            body = clean;
        }
        auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (ec == std::errc::result_out_of_range) {
            value = out_of_range_value(body);
        } else if (ec != std::errc() || ptr != body.data() + body.size()) {
            return std::nullopt;
        }
    }
    // The sign is applied last, so it also reaches infinity and zero: "-1e400" gives minus
    // infinity and "-0" gives -0.0.
    return negative ? -value : value;
}

// Returns a view into `s`; for text of blanks alone the first loop runs to the end and the view is
// empty.
std::string_view trim_ascii(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The shape almost every quote field has (ASCII digits, maybe a sign, a point
// and an exponent, ASCII blanks around) read straight away. False when the
// text needs the full rules (commas, "_", Unicode, words, no number at all).
bool quick_decimal(std::string_view text, double& out) {
    std::string_view s = trim_ascii(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars itself takes a minus sign and words such as "nan(x)", so the first character is
    // tested here; this stops "+-5" and leaves words to decimal_of.
    if (s.empty() || !(ascii_digit(s[0]) || s[0] == '.')) return false;
    double v;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Out-of-range values are refused here too, and decimal_of then settles them as infinity or a
    // tiny value.
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    out = negative ? -v : v;
    return true;
}

bool quick_integer(std::string_view text, std::int64_t& out) {
    std::string_view s = trim_ascii(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The size counts leading zeros, so a longer text may still fit; integer_of decides with its
    // overflow test.
    if (s.empty() || s.size() > 18) return false;  // 18 digits always fit
    std::int64_t v = 0;
    for (char c : s) {
        if (!ascii_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

}  // namespace

std::optional<std::int64_t> read_integer(std::string_view text, bool* too_large) {
    if (std::int64_t v; quick_integer(text, v)) {
        if (too_large) *too_large = false;
        return v;
    }
    std::string buf;
    bool large = false;
    auto s = ascii_number_text(text, false, buf);
    auto v = s ? integer_of(*s, large) : std::nullopt;
    if (too_large) *too_large = large;
    return v;
}

std::optional<double> read_decimal(std::string_view text) {
    if (double v; quick_decimal(text, v)) return v;
    std::string buf;
    auto s = ascii_number_text(text, false, buf);
    return s ? decimal_of(*s) : std::nullopt;
}

// Differs from read_decimal only in dropping commas: the quick reader stops at the comma of
// "1,234.5" and refuses, then the full path reads 1234.5.
std::optional<double> parse_float(std::string_view text) {
    if (double v; quick_decimal(text, v)) return v;
    std::string buf;
    auto s = ascii_number_text(text, true, buf);
    return s ? decimal_of(*s) : std::nullopt;
}

}  // namespace varnex::quote
