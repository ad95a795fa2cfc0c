#include "core/order/textops.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "core/order/value.h"

namespace varnex::order {

namespace {

bool is_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point of a well-formed UTF-8 sequence at s[0..len), or
// returns U+FFFF (not white space) for anything else.
char32_t decode(std::string_view s) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() == 1 && b(0) < 0x80) return b(0);
    if (s.size() == 2 && (b(0) & 0xE0) == 0xC0) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    if (s.size() == 3 && (b(0) & 0xF0) == 0xE0)
        return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return 0xFFFF;
}

std::size_t seq_len(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Python's float() grammar on ASCII text without surrounding white space.
bool valid_float_text(std::string_view t, std::string& clean) {
    clean.clear();
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean.push_back(t[i++]);
    std::string_view rest = t.substr(i);
    auto lower_is = [&](std::string_view word) {
        if (rest.size() != word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = rest[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    };
    if (lower_is("inf") || lower_is("infinity") || lower_is("nan")) {
        clean.append(rest);
        return true;
    }
    // digits [. digits] [e [sign] digits], "_" allowed only between two digits
    auto digits = [&](std::size_t& k) {
        std::size_t n = 0;
        while (k < t.size()) {
            if (t[k] >= '0' && t[k] <= '9') {
                clean.push_back(t[k++]);
                ++n;
            } else if (t[k] == '_' && n > 0 && k + 1 < t.size() && t[k + 1] >= '0' && t[k + 1] <= '9') {
                ++k;
            } else {
                break;
            }
        }
        return n;
    };
    std::size_t k = i;
    std::size_t whole = digits(k), frac = 0;
    if (k < t.size() && t[k] == '.') {
        clean.push_back('.');
        ++k;
        frac = digits(k);
    }
    if (whole + frac == 0) return false;
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        clean.push_back('e');
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) clean.push_back(t[k++]);
        if (digits(k) == 0) return false;
    }
    return k == t.size();
}

}  // namespace

std::string_view strip(std::string_view s) noexcept {
    while (!s.empty()) {
        const std::size_t n = seq_len(static_cast<unsigned char>(s[0]));
        if (n > s.size() || !is_space(decode(s.substr(0, n)))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        if (!is_space(decode(s.substr(start)))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string local_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

Num parse_float(std::string_view text) {
    std::string no_commas;
    no_commas.reserve(text.size());
    for (char c : text)
        if (c != ',') no_commas.push_back(c);
    std::string clean;
    if (!valid_float_text(strip(no_commas), clean)) return Num::integer(0);
    double v = 0.0;
    const char* first = clean.data();
    const char* last = first + clean.size();
    if (*first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    if (p != last) return Num::integer(0);
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives infinity, underflow zero, as the host language does.
        const bool neg = *first == '-';
        const auto e = clean.find('e');
        const bool big = e != std::string::npos && clean[e + 1] != '-';
        v = big ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
    }
    return Num::real(v);
}

Num parse_number(std::string_view text) {
    std::string_view t = strip(text);
    std::string clean;
    std::size_t k = 0;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
        if (t[k] == '-') clean.push_back('-');
        ++k;
    }
    std::size_t n = 0;
    while (k < t.size()) {
        if (t[k] >= '0' && t[k] <= '9') {
            clean.push_back(t[k++]);
            ++n;
        } else if (t[k] == '_' && n > 0 && k + 1 < t.size() && t[k + 1] >= '0' && t[k + 1] <= '9') {
            ++k;
        } else {
            return Num::integer(0);
        }
    }
    if (n == 0) return Num::integer(0);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (ec != std::errc() || p != clean.data() + clean.size()) return Num::integer(0);
    return Num::integer(v);
}

}  // namespace varnex::order
