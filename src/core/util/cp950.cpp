#include "core/util/cp950.h"

#include <cstdio>
#include <cstring>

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

// One decoding loop for both modes. The output grows by at most three bytes
// per input byte (a replaced byte), so room for that is made once and the
// loop writes through a plain pointer.
template <bool Strict>
std::size_t decode_into(std::string_view bytes, std::string& out, std::optional<Fault>* fault) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t base = out.size();
    out.resize(base + 3 * n);
    char* const begin = out.data() + base;
    char* p = begin;
    std::size_t bad = 0, i = 0;
    while (i < n) {
        // ASCII eight bytes at a time: most of a quote body is digits.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if (w & 0x8080808080808080ULL) break;
            std::memcpy(p, &w, 8);
            p += 8;
            i += 8;
        }
        if (i >= n) break;
        const unsigned b = in[i];
        if (b < 0x80) {
            *p++ = static_cast<char>(b);
            ++i;
            continue;
        }
        if (i + 1 < n) {
            if (const char16_t c = lookup(b, in[i + 1])) {
                p = put_utf8(c, p);
                i += 2;
                continue;
            }
        }
        if constexpr (Strict) {
            *fault = Fault{i, i + 1 >= n};
            break;
        } else {
            p = put_utf8(0xFFFD, p);
            ++bad;
            ++i;
        }
    }
    out.resize(base + static_cast<std::size_t>(p - begin));
    return bad;
}

}  // namespace

char16_t pair(unsigned char lead, unsigned char trail) noexcept { return lookup(lead, trail); }

std::size_t decode_append(std::string_view bytes, std::string& out) { return decode_into<false>(bytes, out, nullptr); }

std::optional<Fault> decode_strict_append(std::string_view bytes, std::string& out) {
    std::optional<Fault> fault;
    decode_into<true>(bytes, out, &fault);
    return fault;
}

Units decode_strict_utf16(std::string_view bytes, char16_t* out) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    Units r;
    char16_t* p = out;
    unsigned max_unit = 0;
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if (w & 0x8080808080808080ULL) break;
            for (int k = 0; k < 8; ++k) p[k] = in[i + k];
            if (max_unit < 0x7F) max_unit = 0x7F;  // ASCII text: its exact maximum does not matter
            p += 8;
            i += 8;
        }
        if (i >= n) break;
        const unsigned b = in[i];
        if (b < 0x80) {
            *p++ = static_cast<char16_t>(b);
            if (max_unit < 0x7F) max_unit = 0x7F;
            ++i;
            continue;
        }
        const char16_t c = i + 1 < n ? lookup(b, in[i + 1]) : char16_t{0};
        if (c == 0) {
            r.fault = Fault{i, i + 1 >= n};
            break;
        }
        *p++ = c;
        if (c > max_unit) max_unit = c;
        i += 2;
    }
    r.count = static_cast<std::size_t>(p - out);
    r.max_unit = static_cast<char16_t>(max_unit);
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
