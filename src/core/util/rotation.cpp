#include "core/util/rotation.h"

#include <stdexcept>

namespace varnex::rotation {

void shift_left(std::span<std::uint8_t> t) noexcept {
    const std::size_t m = t.size();
    const std::uint8_t first = t[0];
    for (std::size_t k = 0; k + 1 < m; ++k)
        t[k] = static_cast<std::uint8_t>((t[k] >> 1) | ((t[k + 1] & 1u) << 7));
    t[m - 1] = static_cast<std::uint8_t>((t[m - 1] >> 1) | ((first & 1u) << 7));
}

void shift_right(std::span<std::uint8_t> t) noexcept {
    const std::size_t m = t.size();
    const std::uint8_t last = t[m - 1];
    for (std::size_t k = m - 1; k >= 1; --k)
        t[k] = static_cast<std::uint8_t>(((t[k] << 1) & 0xFFu) | (t[k - 1] >> 7));
    t[0] = static_cast<std::uint8_t>(((t[0] << 1) & 0xFFu) | (last >> 7));
}

namespace {
template <void (*Rotate)(std::span<std::uint8_t>) noexcept>
std::string rotate_frame(std::size_t headlen, std::string data) {
    if (data.size() == 1) return data;
    if (data.size() <= headlen) throw std::out_of_range("index out of range");
    auto* p = reinterpret_cast<std::uint8_t*>(data.data());
    Rotate(std::span<std::uint8_t>(p + headlen, data.size() - headlen));
    return data;
}
}  // namespace

std::string shift_left(std::size_t headlen, std::string data) {
    return rotate_frame<static_cast<void (*)(std::span<std::uint8_t>) noexcept>(&shift_left)>(headlen,
                                                                                                std::move(data));
}

std::string shift_right(std::size_t headlen, std::string data) {
    return rotate_frame<static_cast<void (*)(std::span<std::uint8_t>) noexcept>(&shift_right)>(headlen,
                                                                                                 std::move(data));
}

}  // namespace varnex::rotation
