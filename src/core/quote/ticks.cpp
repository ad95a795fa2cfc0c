#include "core/quote/ticks.h"

#include "core/quote/fieldcut.h"

#include "core/util/numtext.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace varnex::quote {

namespace {

constexpr bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }
constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text without its ASCII white space and with its sign taken off.
std::string_view unsigned_part(std::string_view s, bool& negative) {
    size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    return s;
}

// The shape almost every quote number has (ASCII digits, maybe a sign, a
// point and an exponent, ASCII blanks around) read straight away, with the
// same result as the full rules. False when the text needs those rules
// (commas, "_", Unicode, words, a value out of range, no number at all).
bool quick_real(std::string_view text, double& out) {
    bool negative;
    std::string_view s = unsigned_part(text, negative);
    if (s.empty() || !(ascii_digit(s[0]) || s[0] == '.')) return false;
    // Plain decimals (most prices) without the general reader.
    if (double v; util::decimal::plain(s, v)) {
        out = negative ? -v : v;
        return true;
    }
    double v;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    out = negative ? -v : v;
    return true;
}

bool quick_integer(std::string_view text, Count& out) {
    bool negative;
    std::string_view s = unsigned_part(text, negative);
    Count v;
    if (!util::decimal::plain_integer(s, v)) return false;
    out = negative ? -v : v;
    return true;
}

// Digits (and "_") only after the sign: an integer text, so when it is not
// read it is out of range.
bool integer_shaped(std::string_view text) {
    bool negative;
    std::string_view s = unsigned_part(text, negative);
    if (s.empty()) return false;
    for (char c : s)
        if (!ascii_digit(c) && c != '_') return false;
    return true;
}

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "'";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '\'';
    return out;
}

}  // namespace

MissingField::MissingField(std::size_t position, std::size_t size)
    : std::out_of_range("quote field " + std::to_string(position) + " is missing: the message has " +
                        std::to_string(size) + " fields"),
      position_(position) {}

std::string bad_real_message(std::string_view text) {
    return "could not convert string to float: " + quoted(text);
}

std::string bad_whole_message(std::string_view text, bool too_large) {
    if (too_large) return "integer out of range (64 bits): " + quoted(text);
    return "invalid literal for int() with base 10: " + quoted(text);
}

Price price_of_text(std::string_view text) {
    if (double v; quick_real(text, v)) return v;
    return numtext::parse_float(text);
}

Count count_of_text(std::string_view text) {
    if (Count v; quick_integer(text, v)) return v;
    return numtext::parse_number(text);
}

std::optional<double> read_real(std::string_view text) {
    if (double v; quick_real(text, v)) return v;
    if (text.find(',') != std::string_view::npos) return std::nullopt;  // no separator in a strict number
    return numtext::parse_float(text);
}

std::optional<Count> read_whole(std::string_view text, bool* too_large) {
    if (too_large) *too_large = false;
    if (Count v; quick_integer(text, v)) return v;
    auto v = numtext::read_integer(text);
    if (!v && too_large) *too_large = integer_shaped(text);
    return v;
}

double to_real_text(std::string_view text) {
    auto v = read_real(text);
    if (!v) throw BadNumber(bad_real_message(text));
    return *v;
}

Count to_whole_text(std::string_view text) {
    bool too_large = false;
    auto v = read_whole(text, &too_large);
    if (!v) throw BadNumber(bad_whole_message(text, too_large));
    return *v;
}

void split_fields(std::string_view text, char sep, std::vector<std::string_view>& out) {
    out.clear();
    const char* p = text.data();
    std::size_t start = 0;
    scan_separators(text, sep, [&](std::size_t at) {
        out.emplace_back(p + start, at - start);
        start = at + 1;
    });
    out.emplace_back(p + start, text.size() - start);
}

}  // namespace varnex::quote
