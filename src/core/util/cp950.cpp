#include "core/util/cp950.h"

#include <cstdint>

namespace varnex::cp950 {

namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

// Generated at build time from the host Python's cp950 codec.
constexpr std::uint16_t kTable[(kLeadLast - kLeadFirst + 1) * kTrails] = {
#include "cp950_table.inc"
};

void put_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::size_t decode_append(std::string_view bytes, std::string& out) {
    std::size_t bad = 0;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b >= kLeadFirst && b <= kLeadLast && i + 1 < n) {
            const unsigned t = static_cast<unsigned char>(bytes[i + 1]);
            if (t >= kTrailFirst && t <= kTrailLast) {
                const std::uint16_t c = kTable[(b - kLeadFirst) * kTrails + (t - kTrailFirst)];
                if (c != 0) {
                    put_utf8(c, out);
                    i += 2;
                    continue;
                }
            }
        }
        put_utf8(0xFFFD, out);
        ++bad;
        ++i;
    }
    return bad;
}

}  // namespace varnex::cp950
