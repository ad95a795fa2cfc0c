// One-bit rotation of everything behind a frame header (order-service frames
// with encode "1"). Bits run least significant first within each byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace varnex::rotation {

// In place over `tail` (must not be empty): every bit moves one place toward
// the start, the first bit wrapping to the end.
void shift_left(std::span<std::uint8_t> tail) noexcept;
// The exact inverse of shift_left.
void shift_right(std::span<std::uint8_t> tail) noexcept;

// Whole-frame forms: the first `headlen` bytes stay, the rest rotates. A
// one-byte input comes back unchanged. Throws std::out_of_range when the tail
// is empty (input not longer than headlen, or empty input).
std::string shift_left(std::size_t headlen, std::string data);
std::string shift_right(std::size_t headlen, std::string data);

}  // namespace varnex::rotation
