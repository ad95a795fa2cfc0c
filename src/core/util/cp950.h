// CP950 (Big5 with Microsoft's extensions, what Taiwanese servers send) to
// UTF-8.
//
// Bytes 0x00-0x7F are ASCII. A lead byte 0x81-0xFE with a trail byte that the
// code page maps gives one character. Anything else (a lone 0x80 or 0xFF, a
// lead byte at the end, an unmapped pair) yields U+FFFD for the first byte and
// decoding goes on with the next byte, as the host language's "replace" error
// mode does. Safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex::cp950 {

// Appends the UTF-8 text of `bytes` to `out`; returns how many bytes could
// not be decoded (each became one U+FFFD).
std::size_t decode_append(std::string_view bytes, std::string& out);

struct Decoded {
    std::string text;
    std::size_t replaced = 0;
};

inline Decoded decode(std::string_view bytes) {
    Decoded d;
    d.text.reserve(bytes.size() + bytes.size() / 2);
    d.replaced = decode_append(bytes, d.text);
    return d;
}

}  // namespace varnex::cp950
