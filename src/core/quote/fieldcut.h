// Finding the separators of a message item, the quote decoders' innermost
// loop: split_fields (core/quote/ticks.h) cuts an item into views of its
// fields, cut_places notes only where each field ends (what a record that
// keeps its item's bytes needs), both over scan_separators.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnex::quote {

// A sink of scan_separators that takes a block's places at once:
// block(i, m) for the places i + k of the bits k of m (m never 0).
template <class At>
concept BlockSink = requires(At& at, std::size_t i, unsigned m) { at.block(i, m); };

// The places i + k of the bits k of `marks` to `at`: in one call where it
// takes a block's at once.
template <class At>
[[gnu::always_inline]] inline void put_marks(At& at, std::size_t i, unsigned marks) {
    if constexpr (BlockSink<At>) {
        if (marks) at.block(i, marks);
    } else {
        for (; marks; marks &= marks - 1) at(i + static_cast<std::size_t>(std::countr_zero(marks)));
    }
}

// Calls at(i) for the place i of every byte in `text` that is one of
// `seps`, in order; whether `text` is ASCII. Sixteen bytes at a time where
// the machine has SSE2, else eight at a time in a word, then byte by byte.
template <class At, class... Seps>
[[gnu::always_inline]] inline bool scan_any(std::string_view text, At&& at, Seps... seps) {
    static_assert(sizeof...(Seps) >= 1);
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint64_t high = 0;
#if defined(__SSE2__)
    unsigned high16 = 0;
    // (one bit a byte: the bytes equal to a separator)
    auto marks16 = [&](__m128i v) {
        __m128i m = _mm_setzero_si128();
        ((m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(seps)))), ...);
        return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        high16 |= static_cast<unsigned>(_mm_movemask_epi8(v));
        put_marks(at, i, marks16(v));
    }
    if (i < n && n >= 16) {
        // The last bytes, in one load that ends with the text: the bytes
        // seen already give no separator twice (their marks are dropped).
        const std::size_t from = n - 16, seen = i - from;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        high16 |= static_cast<unsigned>(_mm_movemask_epi8(v));
        const unsigned fresh = 0xFFFFu << seen;
        put_marks(at, from, marks16(v) & fresh);
        i = n;
    }
    if (high16) high = 0x80;
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Each byte equal to a separator marked by its top bit (exactly, no
        // false marks), the marks taken lowest first.
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); };
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            high |= w;
            std::uint64_t marks = 0;
            ((marks |= zero_bytes(w ^ (0x0101010101010101ULL * static_cast<unsigned char>(seps)))), ...);
            for (; marks; marks &= marks - 1) at(i + (static_cast<std::size_t>(std::countr_zero(marks)) >> 3));
        }
    }
    for (; i < n; ++i) {
        high |= static_cast<unsigned char>(p[i]);
        if (((p[i] == seps) || ...)) at(i);
    }
    return (high & 0x8080808080808080ULL) == 0;
}

// Calls at(i) for the place i of every byte `sep` in `text`, in order;
// whether `text` is ASCII.
template <class At>
[[gnu::always_inline]] inline bool scan_separators(std::string_view text, char sep, At&& at) {
    return scan_any(text, at, sep);
}

// Room for the places cut_places writes for one text: on the stack for the
// usual short item (fewer than N bytes), on the heap beyond. The room stays
// valid until the next for_text.
template <std::size_t N>
class PlaceRoom {
public:
    // Room for the places of `text`, whose size is checked first so that
    // every place fits in 32 bits.
    std::uint32_t* for_text(std::string_view text) {
        if (text.size() > UINT32_MAX / 2) throw std::length_error("quote message too long");
        if (text.size() < N) return few_;
        many_.resize(text.size() + 1);
        return many_.data();
    }

private:
    std::uint32_t few_[N];  // (written by cut_places before it is read)
    std::vector<std::uint32_t> many_;
};

struct CutPlaces {
    std::size_t count;  // fields
    bool ascii;         // whether the text is ASCII
};

// Where each field of `text` cut at `sep` ends, as split_fields cuts it:
// the place of every separator, then text.size(). `out` has room for
// text.size() + 1 places (one per byte at most, and the end); every place
// fits in 32 bits (the caller checks the text's size).
// `base` is added to every place (a text kept after others).
// cut_places_any: the same for a text cut at any of `seps`.
template <class... Seps>
[[gnu::always_inline]] inline CutPlaces cut_places_any(std::string_view text, std::uint32_t* out, std::uint32_t base,
                                                       Seps... seps) {
    struct Writer {
        std::uint32_t* out;
        std::uint32_t base;
        void operator()(std::size_t i) { *out++ = base + static_cast<std::uint32_t>(i); }
        // (a block's places kept in registers, one store each)
        [[gnu::always_inline]] void block(std::size_t i, unsigned m) {
            std::uint32_t* o = out;
            const std::uint32_t b = base + static_cast<std::uint32_t>(i);
            do {
                *o++ = b + static_cast<std::uint32_t>(std::countr_zero(m));
                m &= m - 1;
            } while (m);
            out = o;
        }
    } writer{out, base};
    const bool ascii = scan_any(text, writer, seps...);
    *writer.out++ = base + static_cast<std::uint32_t>(text.size());
    return {static_cast<std::size_t>(writer.out - out), ascii};
}

[[gnu::always_inline]] inline CutPlaces cut_places(std::string_view text, char sep, std::uint32_t* out,
                                                   std::uint32_t base = 0) {
    return cut_places_any(text, out, base, sep);
}

}  // namespace varnex::quote
