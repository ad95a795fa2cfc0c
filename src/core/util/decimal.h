// The plain decimal shapes almost every number from the servers has, read
// without the full number rules (core/util/numtext.h): the quote records'
// lenient and strict conversions both try these first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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

// The shape checks below read a text of up to 16 bytes as two words, its
// bytes in order from the low end and zeros past its end, with loads that
// stay inside the text (overlapping where it is short), and test all bytes of
// a word at once.
namespace swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline std::uint64_t load32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The `n` bytes at `p` (n at most 8) as a word, zeros above them.
inline std::uint64_t word(const char* p, std::size_t n) noexcept {
    if (n >= 8) return load64(p);
    if (n >= 4) return load32(p) | load32(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    const auto b = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    return b(0) | b(n >> 1) << (8 * (n >> 1)) | b(n - 1) << (8 * (n - 1));
}

// The top bit of each of the low `n` bytes (n at most 8).
inline std::uint64_t within(std::size_t n) noexcept {
    return n >= 8 ? kHigh : kHigh & ((std::uint64_t{1} << (8 * n)) - 1);
}

// The top bit of each byte that is not an ASCII digit.
inline std::uint64_t non_digits(std::uint64_t w) noexcept {
    const std::uint64_t x = w ^ (kOnes * '0');  // digits 0..9
    return (((x & kLow7) + kOnes * (0x80 - 10)) | x) & kHigh;
}

// The top bit of each byte equal to `c`, exactly.
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) noexcept {
    const std::uint64_t x = w ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace swar

// Whether `plain` reads `s`, without reading its value: the same shape (for
// a number kept as text and read later).
inline bool is_plain(std::string_view s) noexcept {
    const std::size_t n = s.size();
    if (n == 0 || n > 16) return false;
    const std::size_t n0 = n < 8 ? n : 8, n1 = n - n0;
    const std::uint64_t w0 = swar::word(s.data(), n0);
    const std::uint64_t w1 = n1 ? swar::word(s.data() + 8, n1) : 0;
    const std::uint64_t m0 = swar::within(n0), m1 = n1 ? swar::within(n1) : 0;
    const std::uint64_t other0 = swar::non_digits(w0) & m0, other1 = swar::non_digits(w1) & m1;
    const std::uint64_t point0 = swar::bytes_equal(w0, '.') & m0, point1 = swar::bytes_equal(w1, '.') & m1;
    if (other0 != point0 || other1 != point1) return false;  // a byte that is neither
    const auto points = static_cast<std::size_t>(std::popcount(point0) + std::popcount(point1));
    return points <= 1 && n - points >= 1 && n - points <= 15;
}

// Whether `plain_integer` reads `s`, without reading its value.
inline bool is_plain_integer(std::string_view s) noexcept {
    const std::size_t n = s.size();
    if (n == 0 || n > 18) return false;
    if (n > 16) {
        for (const char c : s)
            if (static_cast<unsigned>(static_cast<unsigned char>(c) - unsigned{'0'}) >= 10) return false;
        return true;
    }
    const std::size_t n0 = n < 8 ? n : 8, n1 = n - n0;
    const std::uint64_t other0 = swar::non_digits(swar::word(s.data(), n0)) & swar::within(n0);
    const std::uint64_t other1 = n1 ? swar::non_digits(swar::word(s.data() + 8, n1)) & swar::within(n1) : 0;
    return (other0 | other1) == 0;
}

}  // namespace varnex::util::decimal
