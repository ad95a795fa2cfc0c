#include "core/util/cp950.h"

#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnex::cp950 {

namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

// Generated at build time from the host Python's cp950 codec.
constexpr std::uint16_t kTable[(kLeadLast - kLeadFirst + 1) * kTrails] = {
#include "cp950_table.inc"
};

inline char16_t lookup(unsigned lead, unsigned trail) noexcept {
    if (lead - kLeadFirst > kLeadLast - kLeadFirst || trail - kTrailFirst > kTrailLast - kTrailFirst) return 0;
    return static_cast<char16_t>(kTable[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)]);
}

// Writes the UTF-8 form of a BMP character; returns the byte after it.
inline char* put_utf8(char32_t c, char* p) noexcept {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Where decoded characters go: UTF-8 bytes or UTF-16 units. Each writes
// through a plain pointer into room made beforehand.
struct Utf8Out {
    char* p;
    void ascii8(const unsigned char* s) noexcept {
        std::memcpy(p, s, 8);
        p += 8;
    }
    void ascii(unsigned b) noexcept { *p++ = static_cast<char>(b); }
    void unit(char16_t c) noexcept { p = put_utf8(c, p); }
};

struct Utf16Out {
    char16_t* p;
    unsigned max_unit = 0;  // ASCII text counts as 0x7F: its exact maximum does not matter
    void ascii8(const unsigned char* s) noexcept {
        for (int k = 0; k < 8; ++k) p[k] = s[k];
        p += 8;
        if (max_unit < 0x7F) max_unit = 0x7F;
    }
    void ascii(unsigned b) noexcept {
        *p++ = static_cast<char16_t>(b);
        if (max_unit < 0x7F) max_unit = 0x7F;
    }
    void unit(char16_t c) noexcept {
        *p++ = c;
        if (c > max_unit) max_unit = c;
    }
};

// Decodes from `i` up to the end or to the first byte that is not CP950;
// returns that byte's position (`n` when there is none). ASCII goes eight
// bytes at a time: most of a quote body is digits.
template <class Out>
std::size_t decode_run(const unsigned char* in, std::size_t n, std::size_t i, Out& out) noexcept {
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if (w & 0x8080808080808080ULL) break;
            out.ascii8(in + i);
            i += 8;
        }
        if (i >= n) break;
        const unsigned b = in[i];
        if (b < 0x80) {
            out.ascii(b);
            ++i;
            continue;
        }
        const char16_t c = i + 1 < n ? lookup(b, in[i + 1]) : char16_t{0};
        if (c == 0) return i;
        out.unit(c);
        i += 2;
    }
    return n;
}

const unsigned char* bytes_of(std::string_view s) noexcept { return reinterpret_cast<const unsigned char*>(s.data()); }

// Runs `decode(Utf8Out&)` with room for the UTF-8 output of `n` input bytes
// (at most three bytes each, a replaced byte) and appends what it wrote to
// `out`. Short inputs (a field, a name) go through a buffer on the stack, so
// `out` grows only by what was written.
template <class F>
auto with_utf8_room(std::string& out, std::size_t n, F&& decode) {
    constexpr std::size_t kShort = 128;
    if (n <= kShort) {
        char buf[3 * kShort];
        Utf8Out w{buf};
        const auto r = decode(w);
        out.append(buf, static_cast<std::size_t>(w.p - buf));
        return r;
    }
    const std::size_t base = out.size();
    out.resize(base + 3 * n);
    Utf8Out w{out.data() + base};
    const auto r = decode(w);
    out.resize(static_cast<std::size_t>(w.p - out.data()));
    return r;
}

}  // namespace

char16_t pair(unsigned char lead, unsigned char trail) noexcept { return lookup(lead, trail); }

std::size_t decode_append(std::string_view bytes, std::string& out) {
    const auto* in = bytes_of(bytes);
    const std::size_t n = bytes.size();
    return with_utf8_room(out, n, [&](Utf8Out& w) {
        std::size_t bad = 0;
        for (std::size_t i = decode_run(in, n, 0, w); i < n; i = decode_run(in, n, i + 1, w)) {
            w.unit(0xFFFD);
            ++bad;
        }
        return bad;
    });
}

std::optional<Fault> decode_strict_append(std::string_view bytes, std::string& out) {
    const auto* in = bytes_of(bytes);
    const std::size_t n = bytes.size();
    const std::size_t at = with_utf8_room(out, n, [&](Utf8Out& w) { return decode_run(in, n, 0, w); });
    if (at < n) return Fault{at, at + 1 >= n};
    return std::nullopt;
}

std::optional<Fault> check_strict(std::string_view bytes) noexcept {
    const auto* in = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        // Up to the next byte from 0x80: sixteen bytes at a time where the
        // machine has the instructions, eight otherwise.
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
            if (high) {
                i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
                goto lead;
            }
        }
        if (i < n && n >= 16) {
            // The last bytes, in one load that ends with the input (the bytes
            // before `i` were seen already).
            const std::size_t from = n - 16;
            const unsigned high =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)))) &
                (0xFFFFu << (i - from));
            if (!high) return std::nullopt;
            i = from + static_cast<std::size_t>(std::countr_zero(high));
            goto lead;
        }
#endif
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= n; i += 8) {
                std::uint64_t w;
                std::memcpy(&w, in + i, 8);
                if (const std::uint64_t high = w & 0x8080808080808080ULL) {
                    i += static_cast<std::size_t>(std::countr_zero(high) >> 3);
                    goto lead;
                }
            }
        }
        while (i < n && in[i] < 0x80) ++i;
        if (i >= n) return std::nullopt;
    lead:
        if (i + 1 >= n || lookup(in[i], in[i + 1]) == 0) return Fault{i, i + 1 >= n};
        i += 2;
    }
}

std::size_t find_ascii_slow(std::string_view text, char sep, std::size_t from, std::size_t hit) noexcept {
    const auto* in = bytes_of(text);
    const std::size_t n = text.size();
    // Walks the characters from `from` up to the candidate `hit`: ASCII runs
    // eight bytes at a time, a byte from 0x80 with the byte after it. Landing
    // on `hit` makes it a character of its own; stepping over it makes it a
    // second byte, and the search goes on after it.
    std::size_t i = from;
    for (;;) {
        while (i < hit) {
            if (i + 8 <= hit) {
                std::uint64_t w;
                std::memcpy(&w, in + i, 8);
                if (!(w & 0x8080808080808080ULL)) {
                    i += 8;
                    continue;
                }
            }
            i += in[i] < 0x80 ? 1 : 2;
        }
        if (i == hit) return hit;
        // `hit` was the second byte of the character that ends at i.
        if (i >= n) return std::string_view::npos;
        const std::size_t next = text.find(sep, i);
        if (next == std::string_view::npos) return next;
        hit = next;
    }
}

Units decode_strict_utf16(std::string_view bytes, char16_t* out) noexcept {
    const std::size_t n = bytes.size();
    Utf16Out w{out};
    const std::size_t at = decode_run(bytes_of(bytes), n, 0, w);
    Units r;
    r.count = static_cast<std::size_t>(w.p - out);
    r.max_unit = static_cast<char16_t>(w.max_unit);
    if (at < n) r.fault = Fault{at, at + 1 >= n};
    return r;
}

std::string fault_text(std::string_view bytes, const Fault& fault) {
    char buf[128];
    const unsigned byte = fault.position < bytes.size() ? static_cast<unsigned char>(bytes[fault.position]) : 0;
    std::snprintf(buf, sizeof buf, "'cp950' codec can't decode byte 0x%02x in position %zu: %s", byte, fault.position,
                  fault.incomplete ? "incomplete multibyte sequence" : "illegal multibyte sequence");
    return buf;
}

}  // namespace varnex::cp950
