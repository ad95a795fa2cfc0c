// The plain decimal shapes almost every number from the servers has, read
// without the full number rules (core/util/numtext.h): the quote records'
// lenient and strict conversions both try these first.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnex::util::decimal {

inline constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// ASCII digits with at most one point and nothing else (no sign, blank or
// exponent), at most 15 digits: the digits as an exact integer divided by an
// exact power of ten, one correctly rounded operation, so the same double as
// the full reading. False for any other text.
inline bool plain(std::string_view s, double& out) noexcept {
    if (s.empty() || s.size() > 16) return false;
    std::int64_t digits = 0;
    int count = 0, fraction = -1;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d < 10) {
            digits = digits * 10 + d;
            ++count;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0 || count > 15) return false;
    out = static_cast<double>(digits);
    if (fraction > 0) out /= kPow10[fraction];
    return true;
}

// ASCII digits only, 1 to 18 of them (always within 64 bits).
inline bool plain_integer(std::string_view s, std::int64_t& out) noexcept {
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d >= 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// Each byte's class for the shape checks below: a digit 0, the point 1, any
// other byte 2.
inline constexpr struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of{} {
        for (unsigned c = 0; c < 256; ++c) of[c] = c >= '0' && c <= '9' ? 0 : c == '.' ? 1 : 2;
    }
} kByteClasses{};

// Whether `plain` reads `s`, without reading its value: the same shape,
// checked with one table look per byte (for a number kept as text and read
// later).
[[gnu::always_inline]] inline bool is_plain(std::string_view s) noexcept {
    const std::size_t n = s.size();
    if (n == 0 || n > 16) return false;
    unsigned points = 0, others = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned k = kByteClasses.of[static_cast<unsigned char>(s[i])];
        points += k & 1;
        others |= k & 2;
    }
    return others == 0 && points <= 1 && n - points >= 1 && n - points <= 15;
}

// Whether `plain_integer` reads `s`, without reading its value.
[[gnu::always_inline]] inline bool is_plain_integer(std::string_view s) noexcept {
    const std::size_t n = s.size();
    if (n == 0 || n > 18) return false;
    unsigned others = 0;
    for (std::size_t i = 0; i < n; ++i) others |= kByteClasses.of[static_cast<unsigned char>(s[i])];
    return others == 0;
}

}  // namespace varnex::util::decimal
