/*
 * Finds the first malformed UTF-8 sequence in a text and words the error in the style of Python's
 * decoder. error_at skips ASCII in whole words and checks everything else byte by byte; its
 * position, reason and length are what error_text takes. error_text reads the byte at that
 * position, so it must not be called with the npos that stands for valid text.
 */
#include "core/util/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace varnex::utf8 {

std::size_t error_at(std::string_view text, const char** reason, std::size_t* length, bool* ascii) noexcept {
    if (ascii) *ascii = true;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // `reason` and `length` are written only on failure, so they keep their old contents for valid
    // text. Either may be null.
    auto fail = [&](std::size_t at, const char* why, std::size_t len) {
        if (reason) *reason = why;
        if (length) *length = len;
        return at;
    };
    while (i < n) {
        // Sixteen ASCII bytes at a time, then eight: the common case of quote
        // text. The last few bytes of a text of eight or more are looked at
        // as its last eight (some seen already, all ASCII).
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        std::uint64_t w, v;
        while (i + 16 <= n) {
            std::memcpy(&w, p + i, 8);
            std::memcpy(&v, p + i + 8, 8);
            if ((w | v) & kHigh) break;
            i += 16;
        }
        while (i + 8 <= n) {
            std::memcpy(&w, p + i, 8);
            if (w & kHigh) break;
            i += 8;
        }
        // If these last eight bytes reach back into a multi-byte character, the test fails and the
        // rest is checked one byte at a time.
        if (i < n && n >= 8 && n - i < 8) {
            std::memcpy(&w, p + n - 8, 8);
            if (!(w & kHigh)) i = n;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (ascii) *ascii = false;
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only start overlong forms, and F5 upward would exceed U+10FFFF. The
        // narrower second-byte ranges below exclude the remaining overlong forms (E0, F0),
        // surrogates (ED) and values past the limit (F4).
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return fail(i, "invalid start byte", 1);
        }
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n) return fail(i, "unexpected end of data", n - i);
            const unsigned char b = p[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            // The length covers the bytes accepted so far, not the offending one: E4 B8 41 fails
            // at k = 2 and reports two bytes.
            if (b < l || b > h) return fail(i, "invalid continuation byte", k);
        }
        i += need + 1;
    }
    return std::string_view::npos;
}

std::string error_text(std::string_view text, std::size_t position, const char* reason, std::size_t length) {
    char buf[160];
    const auto byte = static_cast<unsigned char>(text[position]);
    if (length <= 1) {
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", byte, position,
                      reason);
    } else {
        // The end position is inclusive: position 5 with length 2 prints "5-6". snprintf cuts a
        // text too long for the buffer.
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", position,
                      position + length - 1, reason);
    }
    return buf;
}

}  // namespace varnex::utf8
