/*
 * Tells X products, ids of six or more characters whose fifth is x or X, and raises the empty-item
 * failure.
 */
#include "core/quote/homedecoder.h"

#include "core/util/numtext.h"

namespace varnex::quote::home {

bool is_x_product(std::string_view id) noexcept {
    if (numtext::char_count(id) <= 5) return false;
    const std::string_view fifth = numtext::char_at(id, 4);
    return fifth == "x" || fifth == "X";
}

void empty_item() { throw FrameError("string index out of range"); }

}  // namespace varnex::quote::home
