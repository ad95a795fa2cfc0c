/*
 * Turns bytes into padded Base64 text and back, with both directions resting on one alphabet: the
 * encoder indexes it, and the decoder uses a reverse table built from it at compile time. Encoding
 * works on groups of three bytes, then pads what remains. Decoding refuses non-ASCII input up
 * front, then carries leftover bits from character to character until padding or the end of the
 * text.
 */
#include "core/util/base64.h"

#include <array>
#include <cstdint>

namespace varnex::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 0xff;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast through unsigned char keeps bytes from 0x80 from sign-extending into the
    // neighbouring bits.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left gives two characters: "M" (0x4D) splits into 19 and 16, so "TQ==".
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_lenient(std::string_view text, std::string& error) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            error = "string argument should contain only ASCII characters";
            return std::nullopt;
        }
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int quad = 0, pads = 0;
    std::uint8_t left = 0;
    for (char c : text) {
        if (c == '=') {
            // A pad completes the quad once it holds at least two characters.
            if (quad >= 2 && quad + ++pads >= 4) return out;
            continue;
        }
        std::uint8_t v = kTable[static_cast<unsigned char>(c)];
        // Skipped before `pads` is reset, so a line break between two pads does not undo the
        // first.
        if (v >= 64) continue;
        pads = 0;
        // `left` holds the bits not yet written: "TW" (19, 22) writes 19 << 2 | 1 = 77, "M", and
        // keeps 6.
        switch (quad) {
            case 0: left = v; quad = 1; break;
            case 1: out += static_cast<char>(left << 2 | v >> 4); left = v & 0x0f; quad = 2; break;
            case 2: out += static_cast<char>(left << 4 | v >> 2); left = v & 0x03; quad = 3; break;
            default: out += static_cast<char>(left << 6 | v); left = 0; quad = 0; break;
        }
    }
    // Here `out` holds whole groups of three, so 3 bytes mean 3 / 3 * 4 + 1 = 5 characters.
    if (quad == 1) {
        error = "Invalid base64-encoded string: number of data characters (" +
                std::to_string(out.size() / 3 * 4 + 1) + ") cannot be 1 more than a multiple of 4";
        return std::nullopt;
    }
    if (quad != 0) {
        error = "Incorrect padding";
        return std::nullopt;
    }
    return out;
}

}  // namespace varnex::base64
