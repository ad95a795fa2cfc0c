// The plain decimal shapes almost every number from the servers has, read
// without the full number rules (core/util/numtext.h): the quote records'
// lenient and strict conversions both try these first.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes that may be read from the start of a text the *_padded checks
// take: its buffer holds at least this many bytes from every text's start.
inline constexpr std::size_t kReadPad = 16;

#if defined(__SSE2__)
// The bytes of `v` that are ASCII digits all ones, the others zero.
[[gnu::always_inline]] inline __m128i digit_bytes(__m128i v) noexcept {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));  // a digit is 0 to 9 now
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
}

// Masks of the first 16 bytes at `p`: digits and points, one bit a byte.
struct ByteMarks {
    unsigned digits, points;
};
[[gnu::always_inline]] inline ByteMarks marks16(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i digit = digit_bytes(v);
    const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
    return {static_cast<unsigned>(_mm_movemask_epi8(digit)), static_cast<unsigned>(_mm_movemask_epi8(point))};
}
#endif

#if defined(__SSE2__)
// Whether `s`, in a buffer that may be read kReadPad bytes from its start, has
// plain's shape; `m` marks its digits and its point.
[[gnu::always_inline]] inline bool plain_shape_padded(std::string_view s, ByteMarks& m) noexcept {
    const std::size_t n = s.size();
    if (n - 1 >= 16) return false;  // empty, or more than 16 bytes
    const unsigned lanes = (1u << n) - 1;
    m = marks16(s.data());
    m.digits &= lanes;
    m.points &= lanes;
    // only digits and points, at most one point, 1 to 15 digits
    return (m.digits | m.points) == lanes && (m.points & (m.points - 1)) == 0 && m.digits != 0 &&
           m.digits != 0xFFFFu;
}
#endif

// is_plain for a text whose buffer may be read kReadPad bytes from its start:
// one load and two compares in place of a look per byte.
[[gnu::always_inline]] inline bool is_plain_padded(std::string_view s) noexcept {
#if defined(__SSE2__)
    ByteMarks m;
    return plain_shape_padded(s, m);
#else
    return is_plain(s);
#endif
}

// is_plain_integer for a text whose buffer may be read kReadPad bytes from
// its start.
[[gnu::always_inline]] inline bool is_plain_integer_padded(std::string_view s) noexcept {
#if defined(__SSE2__)
    const std::size_t n = s.size();
    if (n - 1 >= 16) return is_plain_integer(s);  // empty, or 17 and 18 digits
    const unsigned lanes = (1u << n) - 1;
    return (marks16(s.data()).digits & lanes) == lanes;
#else
    return is_plain_integer(s);
#endif
}

// Eight ASCII digits at most, the first in the lowest byte of `w` (bytes
// past `count` are anything): their value, the digits combined in pairs,
// fours and eights by three multiplications in place of one per digit.
[[gnu::always_inline]] inline std::uint64_t swar_digits(std::uint64_t w, std::size_t count) noexcept {
    // The digits move to the top bytes, zeros (leading zero digits) below them:
    // the bytes past `count` shift out, and the subtraction borrows only
    // upwards, from them, never into a digit.
    std::uint64_t v = (w - 0x3030303030303030ULL) << (8 * (8 - count));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// The value of `count` ASCII digits (1 to 16), the first in the lowest byte
// of `t` (bytes past `count` are anything).
[[gnu::always_inline]] inline std::uint64_t swar_digits16(unsigned __int128 t, std::size_t count) noexcept {
    static constexpr std::uint64_t kScale[] = {1,         10,         100,         1000,        10000,
                                               100000,    1000000,    10000000,    100000000};
    const auto low = static_cast<std::uint64_t>(t);
    if (count <= 8) return swar_digits(low, count);
    return swar_digits(low, 8) * kScale[count - 8] + swar_digits(static_cast<std::uint64_t>(t >> 64), count - 8);
}

// plain() for a text whose buffer may be read kReadPad bytes from its start:
// the shape checked by one load and compares, the point taken out and the
// digits read eight at a time. The same value as plain(), false for the same
// texts.
[[gnu::always_inline]] inline bool plain_padded(std::string_view s, double& out) noexcept {
#if defined(__SSE2__)
    ByteMarks m;
    if (!plain_shape_padded(s, m)) return false;
    const std::size_t n = s.size();
    const unsigned points = m.points;
    const int at = points != 0 ? std::countr_zero(points) : 0;
    const std::size_t count = points != 0 ? n - 1 : n;
    std::uint64_t v;
    if (count <= 8) {  // (the usual price: one word)
        std::uint64_t w;
        std::memcpy(&w, s.data(), 8);
        if (points != 0) {  // the digits after the point move down over it
            std::uint64_t after;
            std::memcpy(&after, s.data() + 1, 8);
            const std::uint64_t before = at == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * at);
            w = (w & before) | (after & ~before);
        }
        v = swar_digits(w, count);
    } else {
        unsigned __int128 t;
        std::memcpy(&t, s.data(), 16);
        if (points != 0) {
            const unsigned __int128 before = at == 0 ? 0 : ~static_cast<unsigned __int128>(0) >> (128 - 8 * at);
            t = (t & before) | ((t >> 8) & ~before);
        }
        v = swar_digits16(t, count);
    }
    out = static_cast<double>(v);
    if (points != 0 && count > static_cast<std::size_t>(at)) out /= kPow10[count - static_cast<std::size_t>(at)];
    return true;
#else
    return plain(s, out);
#endif
}

// plain_integer() for a text whose buffer may be read kReadPad bytes from its
// start.
[[gnu::always_inline]] inline bool plain_integer_padded(std::string_view s, std::int64_t& out) noexcept {
#if defined(__SSE2__)
    const std::size_t n = s.size();
    if (n - 1 >= 16) return plain_integer(s, out);  // empty, or 17 and 18 digits
    const unsigned lanes = (1u << n) - 1;
    if ((marks16(s.data()).digits & lanes) != lanes) return false;
    if (n <= 8) {  // (the usual volume: one word, no 128-bit load; measured cheaper on the book levels)
        std::uint64_t w;
        std::memcpy(&w, s.data(), 8);
        out = static_cast<std::int64_t>(swar_digits(w, n));
        return true;
    }
    unsigned __int128 t;
    std::memcpy(&t, s.data(), 16);
    out = static_cast<std::int64_t>(swar_digits16(t, n));
    return true;
#else
    return plain_integer(s, out);
#endif
}

// ---- a run of number fields, checked together ----------------------------
//
// The book of a quote is a run of fields that alternate a price (a real) and
// a volume (an integer), cut at one separator byte. plain_run tells whether
// every field of such a run has its plain shape with a few passes over the
// run's bytes as bit maps, one bit a byte, in place of a check per field:
//   - every byte is a digit, a point or the separator;
//   - every field is 1 to 15 bytes long (from where the fields end);
//   - after each point, the next point or separator is a separator (so a
//     field holds at most one point);
//   - no field is a point alone (so it holds a digit);
//   - no integer holds a point: the bytes of field j have the parity of the
//     separators before them, j, and the integers are the fields of one parity.
// Runs of other patterns, longer runs and longer fields are checked field by
// field.

namespace run {

// The patterns of reals (bit j set: field j is a real) the bit maps tell.
template <std::size_t Count>
inline constexpr std::uint64_t kAll = Count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Count) - 1;
template <std::size_t Count>
inline constexpr std::uint64_t kEven = 0x5555555555555555ULL & kAll<Count>;  // fields 0, 2, 4, ...

// Whether the bit maps tell the integers from the reals of pattern `Reals`.
template <std::size_t Count, std::uint64_t Reals>
inline constexpr bool kMapped =
    Reals == 0 || Reals == kAll<Count> || Reals == kEven<Count> || Reals == (~kEven<Count> & kAll<Count>);

// A bit map of the bytes of a run, lowest byte first: W words of 64 bytes.
template <std::size_t W>
struct Bits {
    std::uint64_t w[W] = {};

    friend Bits operator&(const Bits& a, const Bits& b) {
        Bits r;
        for (std::size_t i = 0; i < W; ++i) r.w[i] = a.w[i] & b.w[i];
        return r;
    }
    // The bits of `b` that `a` lacks.
    friend Bits and_not(const Bits& a, const Bits& b) {
        Bits r;
        for (std::size_t i = 0; i < W; ++i) r.w[i] = ~a.w[i] & b.w[i];
        return r;
    }
    bool any() const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < W; ++i) v |= w[i];
        return v != 0;
    }
    void set(std::size_t bit) { w[bit >> 6] |= std::uint64_t{1} << (bit & 63); }
    // Each bit one byte on (bit i + 1 is bit i), and one byte back.
    Bits next() const {
        Bits r;
        for (std::size_t i = 0; i < W; ++i) r.w[i] = (w[i] << 1) | (i ? w[i - 1] >> 63 : 0);
        return r;
    }
    Bits previous() const {
        Bits r;
        for (std::size_t i = 0; i < W; ++i) r.w[i] = (w[i] >> 1) | (i + 1 < W ? w[i + 1] << 63 : 0);
        return r;
    }
    // The sum of the maps as numbers (the carry out of the top is dropped).
    friend Bits operator+(const Bits& a, const Bits& b) {
        Bits r;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < W; ++i) {
            const std::uint64_t s = a.w[i] + b.w[i];
            r.w[i] = s + carry;
            carry = static_cast<std::uint64_t>(s < a.w[i]) | static_cast<std::uint64_t>(r.w[i] < s);
        }
        return r;
    }
    // Bit i set when an odd number of bits 0 to i are.
    Bits parity() const {
        Bits r;
        std::uint64_t odd = 0;  // all ones when the bits below this word are odd
        for (std::size_t i = 0; i < W; ++i) {
            std::uint64_t x = w[i];
            x ^= x << 1;
            x ^= x << 2;
            x ^= x << 4;
            x ^= x << 8;
            x ^= x << 16;
            x ^= x << 32;
            r.w[i] = x ^ odd;
            odd = 0 - (r.w[i] >> 63);
        }
        return r;
    }
};

// plain_run field by field: exact for every run.
template <std::size_t Count, std::uint64_t Reals>
inline bool fields_plain(const char* text, std::uint32_t start, const std::uint32_t* ends) noexcept {
    std::uint32_t from = start;
    for (std::size_t j = 0; j < Count; ++j) {
        if (ends[j] < from) return false;
        const std::string_view s(text + from, ends[j] - from);
        if (((Reals >> j) & 1) ? !is_plain_padded(s) : !is_plain_integer_padded(s)) return false;
        from = ends[j] + 1;
    }
    return true;
}

#if defined(__SSE2__)
// Whether every field is 1 to 15 bytes long: field j is ends[j - 1] + 1 (or
// `start`) to ends[j], four at a time.
template <std::size_t Count>
[[gnu::always_inline]] inline bool lengths_short(std::uint32_t start, const std::uint32_t* ends) noexcept {
    // n - 1 below 15 unsigned, as a signed compare of values moved by 2^31
    const __m128i sign = _mm_set1_epi32(INT32_MIN), two = _mm_set1_epi32(2);
    const __m128i top = _mm_set1_epi32(static_cast<std::int32_t>(14u ^ 0x80000000u));
    __m128i bad = _mm_setzero_si128();
    constexpr std::size_t kGrouped = Count / 4 * 4;  // fields taken four at a time
    if constexpr (kGrouped != 0) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends));
        const __m128i before =
            _mm_or_si128(_mm_slli_si128(e, 4), _mm_cvtsi32_si128(static_cast<std::int32_t>(start - 1)));
        bad = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(_mm_sub_epi32(e, before), two), sign), top);
        for (std::size_t j = 4; j < kGrouped; j += 4) {
            const __m128i ej = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + j));
            const __m128i bj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ends + j - 1));
            bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(_mm_sub_epi32(ej, bj), two), sign), top));
        }
    }
    bool short_ = _mm_movemask_epi8(bad) == 0;
    std::uint32_t from = kGrouped ? ends[kGrouped - 1] + 1 : start;
    for (std::size_t j = kGrouped; j < Count; ++j) {
        short_ &= ends[j] - from - 1 < 15;
        from = ends[j] + 1;
    }
    return short_;
}

// The bit-map checks over a run of at most 64 * W bytes.
template <std::size_t W, std::uint64_t Reals, std::size_t Count>
inline bool mapped_plain(const char* text, std::uint32_t start, std::uint32_t size, char sep) noexcept {
    const __m128i point = _mm_set1_epi8('.'), separator = _mm_set1_epi8(sep);
    Bits<W> points, seps, digits;  // digits: the run's other bytes, once no byte strays
    bool stray = false;
    for (std::size_t i = 0; i < W; ++i) {
        const std::uint32_t low = static_cast<std::uint32_t>(i * 64);
        if (low >= size) break;
        std::uint64_t p = 0, s = 0, good = 0;
        for (unsigned k = 0; k < 4 && low + k * 16 < size; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start + low + k * 16));
            const __m128i pv = _mm_cmpeq_epi8(v, point), sv = _mm_cmpeq_epi8(v, separator);
            const __m128i gv = _mm_or_si128(digit_bytes(v), _mm_or_si128(pv, sv));
            p |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(pv))) << (k * 16);
            s |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(sv))) << (k * 16);
            good |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(gv))) << (k * 16);
        }
        const std::uint64_t in = size - low >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (size - low)) - 1;
        stray |= (~good & in) != 0;
        points.w[i] = p & in;
        seps.w[i] = s & in;
        digits.w[i] = ~(p | s) & in;
    }
    if (stray) return false;
    // A point's next point or separator: a carry from the byte after it runs
    // over the digits and stops there.
    if (((points.next() + digits) & points).any()) return false;
    // A point alone: a separator or an end of the run on both sides.
    Bits<W> left = seps.next(), right = seps.previous();
    left.set(0);
    right.set(size - 1);
    if ((points & left & right).any()) return false;
    if constexpr (Reals == 0) {
        return !points.any();
    } else if constexpr (Reals == kAll<Count>) {
        return true;
    } else {
        const Bits<W> odd = seps.parity();  // the bytes of the odd fields
        return !(Reals == kEven<Count> ? points & odd : and_not(odd, points)).any();
    }
}
#endif

}  // namespace run

// Whether each of `Count` fields of `text` that lie one separator byte `sep`
// apart, field j from `start` (j = 0) or ends[j - 1] + 1 to ends[j] (ends
// in order), has the shape is_plain where bit j of `Reals` is set, else
// is_plain_integer. `text` may be read kReadPad bytes on from every place in
// the run. (A separator that a number may hold is taken field by field.)
template <std::size_t Count, std::uint64_t Reals>
[[gnu::always_inline]] inline bool plain_run(const char* text, std::uint32_t start, const std::uint32_t* ends,
                                             char sep) noexcept {
    static_assert(Count >= 2 && Count <= 64);
#if defined(__SSE2__)
    if constexpr (run::kMapped<Count, Reals>) {
        const std::uint32_t end = ends[Count - 1];
        const bool numeric_sep = sep == '.' || static_cast<unsigned char>(sep - '0') < 10;
        if (!numeric_sep && end > start && run::lengths_short<Count>(start, ends)) {
            const std::uint32_t size = end - start;
            if (size <= 128) return run::mapped_plain<2, Reals, Count>(text, start, size, sep);
            if (size <= 256) return run::mapped_plain<4, Reals, Count>(text, start, size, sep);
        }
    }
#endif
    (void)sep;
    return run::fields_plain<Count, Reals>(text, start, ends);
}

}  // namespace varnex::util::decimal
