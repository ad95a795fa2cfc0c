#include "core/quote/homedecoder.h"

#include "core/util/numtext.h"

namespace varnex::quote::home {

bool is_x_product(std::string_view id) noexcept {
    if (numtext::char_count(id) <= 5) return false;
    const std::string_view fifth = numtext::char_at(id, 4);
    return fifth == "x" || fifth == "X";
}

ItemParts split_item(std::string_view item) {
    if (item.empty()) throw FrameError("string index out of range");
    const std::size_t chars = item[0] == 'X' ? 4 : 2;
    std::size_t cut = 0;
    for (std::size_t k = 0; k < chars && cut < item.size(); ++k) {
        if (static_cast<unsigned char>(item[cut]) < 0x80)
            ++cut;
        else
            cut += numtext::char_at(item.substr(cut), 0).size();
    }
    return {item.substr(0, cut), item.substr(cut)};
}

}  // namespace varnex::quote::home
