// CP950 (Big5 with Microsoft's extensions, what Taiwanese servers send) to
// UTF-8.
//
// Bytes 0x00-0x7F are ASCII. A lead byte 0x81-0xFE with a trail byte that the
// code page maps gives one character (always in the Basic Multilingual
// Plane). Any other byte is not CP950: a lone 0x80 or 0xFF, a lead byte
// whose pair is unmapped ("illegal multibyte sequence") or a lead byte as the
// last byte ("incomplete multibyte sequence"), as the host language's own
// codec tells them.
//
// Two modes:
// - replacing (`decode_append`): each such byte becomes U+FFFD and decoding
//   goes on with the next byte, as the host's "replace" error mode does;
// - strict (`decode_strict_append`): decoding stops at the first such byte
//   and reports where it is.
//
// ASCII runs are copied eight bytes at a time. Safe on any thread.
//
// Text that is kept in CP950 and cut there (the stock quote bodies) is
// checked once (`check_strict`), then searched with `find_ascii`: the second
// byte of a double-byte character may be any byte from 0x40, "|" (0x7C)
// among them, so an ASCII separator counts only where a character starts.
// Bytes below 0x40 (0x01 among them) are never a second byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnex::cp950 {

// The character of a lead and trail byte pair, or 0 when the pair is unmapped.
char16_t pair(unsigned char lead, unsigned char trail) noexcept;

// Appends the UTF-8 text of `bytes` to `out`; returns how many bytes could
// not be decoded (each became one U+FFFD).
std::size_t decode_append(std::string_view bytes, std::string& out);

// The first byte that is not CP950.
struct Fault {
    std::size_t position = 0;
    bool incomplete = false;  // a lead byte at the end of the input
};

// Appends the UTF-8 text of `bytes` to `out` when all of it is CP950 and
// returns no fault; otherwise `out` holds the text before the fault and the
// fault is returned.
std::optional<Fault> decode_strict_append(std::string_view bytes, std::string& out);

// Whether `bytes` is all CP950, without decoding it: the fault that
// decode_strict_append would report, or none.
std::optional<Fault> check_strict(std::string_view bytes) noexcept;

// The first `sep` (an ASCII byte) at or after `from` that is a character of
// its own in `text`, checked CP950 text in which `from` is where a character
// starts; npos when there is none. A byte equal to `sep` that is the second
// byte of a double-byte character is passed over.
std::size_t find_ascii_slow(std::string_view text, char sep, std::size_t from, std::size_t hit) noexcept;
inline std::size_t find_ascii(std::string_view text, char sep, std::size_t from) noexcept {
    const std::size_t hit = text.find(sep, from);
    if (hit == std::string_view::npos || static_cast<unsigned char>(sep) < 0x40) return hit;
    return find_ascii_slow(text, sep, from, hit);
}

// Strict decoding into UTF-16 code units: every CP950 character is one unit
// of the Basic Multilingual Plane, so `out` needs room for at most
// `bytes.size()` units. For building the host's text objects straight from
// the units (their narrowest form follows from `max_unit`).
struct Units {
    std::size_t count = 0;   // units written (up to the fault)
    char16_t max_unit = 0;   // the largest of them
    std::optional<Fault> fault;
};
Units decode_strict_utf16(std::string_view bytes, char16_t* out) noexcept;

// The failure text of a fault, worded like the host's codec:
// "'cp950' codec can't decode byte 0xff in position 3: illegal multibyte sequence".
std::string fault_text(std::string_view bytes, const Fault& fault);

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
