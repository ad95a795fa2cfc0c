// Hexadecimal text of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace varnex::hex {

// Two lower-case digits a byte, in order.
inline std::string encode(const unsigned char* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

}  // namespace varnex::hex
