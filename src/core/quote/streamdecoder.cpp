/*
 * Backs the header's decoding templates with code that depends on no grammar: the text check, the
 * cut through non-ASCII characters and the short-contract failure.
 */
#include "core/quote/streamdecoder.h"

#include "core/util/numtext.h"
#include "core/util/utf8.h"

namespace varnex::quote::stream {

bool check_utf8(std::string_view body) {
    const char* reason = nullptr;
    std::size_t bad_length = 0;
    bool ascii = false;
    const std::size_t bad = utf8::error_at(body, &reason, &bad_length, &ascii);
    if (bad != std::string_view::npos) throw FrameError(utf8::error_text(body, bad, reason, bad_length));
    return ascii;
}

// Counts from byte 0 again, since cut_utf8_chars passes the whole text and full count. Text with
// fewer characters than asked leaves the second part empty.
ItemParts cut_utf8_chars_slow(std::string_view s, std::size_t chars) noexcept {
    std::size_t cut = 0;
    for (std::size_t k = 0; k < chars && cut < s.size(); ++k) {
        if (static_cast<unsigned char>(s[cut]) < 0x80)
            ++cut;
        else
            cut += numtext::char_at(s.substr(cut), 0).size();
    }
    return {s.substr(0, cut), s.substr(cut)};
}

void short_contract(std::size_t size, std::size_t needed) {
    throw FrameError("the contract item has " + std::to_string(size) + " fields; " + std::to_string(needed) +
                     " are needed");
}

}  // namespace varnex::quote::stream
