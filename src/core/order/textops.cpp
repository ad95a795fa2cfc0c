/*
 * Trims Unicode white space from UTF-8 text, formats the local time, and turns message text into
 * Num values through numtext. Trimming works on views: strip finds one whole sequence at an end,
 * decode turns it into a code point and is_space decides whether it goes, so no text is copied.
 */
#include "core/order/textops.h"

#include <ctime>

#include "core/order/value.h"
#include "core/util/numtext.h"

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
    // Four-byte sequences end here too: is_space accepts nothing above U+3000, so they need no
    // decoding.
    return 0xFFFF;
}

std::size_t seq_len(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string_view strip(std::string_view s) noexcept {
    while (!s.empty()) {
        const std::size_t n = seq_len(static_cast<unsigned char>(s[0]));
        if (n > s.size() || !is_space(decode(s.substr(0, n)))) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Steps back over continuation bytes to the lead byte, at most four bytes in all: for a
        // trailing E3 80 80 it stops on E3, and decode gives U+3000.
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
    // strftime returns 0 when the result and its terminator exceed 64 bytes, so such a format
    // gives empty text.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

Num parse_float(std::string_view text) {
    if (auto v = numtext::parse_float(text)) return Num::real(*v);
    return Num::integer(0);
}

Num parse_number(std::string_view text) { return Num::integer(numtext::parse_number(text)); }

}  // namespace varnex::order
