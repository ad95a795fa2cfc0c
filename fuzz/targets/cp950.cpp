// The CP950 decoder (order bodies, Big5 web answers): any bytes give valid
// UTF-8, ASCII passes unchanged, and a decoding never reports more replaced
// bytes than it was given. The check of a stock quote body finds the fault
// that the strict decoding finds.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/util/utf8.h"
#include "core/util/cp950.h"

using namespace varnex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const cp950::Decoded d = cp950::decode(in);
    FUZZ_CHECK(d.replaced <= size);
    FUZZ_CHECK(utf8::valid(d.text));
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 0x80;
    if (ascii) FUZZ_CHECK(d.text == in && d.replaced == 0);
    std::string strict;
    const auto checked = cp950::check_strict(in), decoded = cp950::decode_strict_append(in, strict);
    FUZZ_CHECK(checked.has_value() == decoded.has_value());
    if (checked) FUZZ_CHECK(checked->position == decoded->position && checked->incomplete == decoded->incomplete);
    else FUZZ_CHECK(d.replaced == 0);
    // Decoding in two calls at a line feed (never a trail byte) gives the same text.
    const std::size_t cut = in.find('\n');
    if (cut != std::string_view::npos) {
        std::string joined;
        const std::size_t r = cp950::decode_append(in.substr(0, cut), joined) + cp950::decode_append(in.substr(cut), joined);
        FUZZ_CHECK(joined == d.text && r == d.replaced);
    }
    return 0;
}
