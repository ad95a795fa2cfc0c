/*
 * Rotates a run of bytes by one bit in either direction, in place or behind a frame header. The
 * string forms pass their span overload to rotate_frame, which checks the length and rotates the
 * tail of its own copy. The span overloads save the byte at one end before overwriting it, since
 * its bit wraps round last. They read that byte without a size check, so the tail must not be
 * empty.
 */
#include "core/util/rotation.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace varnex::rotation {

// Both directions treat the bytes as one little-endian bit string, so on a
// little-endian machine eight bytes move as one word; a word's carry comes
// from the neighbouring byte that has not been rewritten yet.

void shift_left(std::span<std::uint8_t> t) noexcept {
    const std::size_t m = t.size();
    std::uint8_t* p = t.data();
    const std::uint8_t first = p[0];
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The strict bound keeps p[k + 8] inside the buffer and leaves at least the last byte to
        // the code below. Going upward, that neighbour still holds its old value. {0x01, 0x02}
        // becomes {0x00, 0x81}.
        for (; k + 8 < m; k += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + k, 8);
            w = (w >> 1) | (static_cast<std::uint64_t>(p[k + 8] & 1u) << 63);
            std::memcpy(p + k, &w, 8);
        }
    }
    for (; k + 1 < m; ++k) p[k] = static_cast<std::uint8_t>((p[k] >> 1) | ((p[k + 1] & 1u) << 7));
    p[m - 1] = static_cast<std::uint8_t>((p[m - 1] >> 1) | ((first & 1u) << 7));
}

void shift_right(std::span<std::uint8_t> t) noexcept {
    const std::size_t m = t.size();
    std::uint8_t* p = t.data();
    const std::uint8_t last = p[m - 1];
    std::size_t k = m;  // bytes [k, m) are done
    if constexpr (std::endian::native == std::endian::little) {
        // Runs from the end downward so that p[k - 9], which supplies the carry, is still
        // unrotated; k >= 9 keeps that index valid.
        for (; k >= 9; k -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + k - 8, 8);
            w = (w << 1) | (p[k - 9] >> 7);
            std::memcpy(p + k - 8, &w, 8);
        }
    }
    for (; k >= 2; --k) p[k - 1] = static_cast<std::uint8_t>(((p[k - 1] << 1) & 0xFFu) | (p[k - 2] >> 7));
    p[0] = static_cast<std::uint8_t>(((p[0] << 1) & 0xFFu) | (last >> 7));
}

namespace {
template <void (*Rotate)(std::span<std::uint8_t>) noexcept>
std::string rotate_frame(std::size_t headlen, std::string data) {
    // Comes before the length check, so a single byte is returned even when `headlen` would make
    // it too short.
    if (data.size() == 1) return data;
    if (data.size() <= headlen) throw std::out_of_range("index out of range");
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    Rotate(std::span<std::uint8_t>(p + headlen, data.size() - headlen));
    return data;
}
}  // namespace

std::string shift_left(std::size_t headlen, std::string data) {
    // The name is overloaded, so the cast is needed to select the span version as template
    // argument.
    return rotate_frame<static_cast<void (*)(std::span<std::uint8_t>) noexcept>(&shift_left)>(headlen,
                                                                                                std::move(data));
}

std::string shift_right(std::size_t headlen, std::string data) {
    return rotate_frame<static_cast<void (*)(std::span<std::uint8_t>) noexcept>(&shift_right)>(headlen,
                                                                                                 std::move(data));
}

}  // namespace varnex::rotation
