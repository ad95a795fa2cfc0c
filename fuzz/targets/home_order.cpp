// The domestic order server's replies and fills applied to one order book
// (see orderstream.h), then the body splitter on its own.
#include <cstdint>
#include <string_view>

#include "orderstream.h"
#include "core/order/home.h"

using namespace varnex;
using namespace varnex::order::home;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    apply_order_stream<HomeOrderBook>(data, size);
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    // The body splitter on its own: one field per separator, all UTF-8.
    const BodyFields b = split_body(stream);
    std::size_t seps = 0;
    for (char c : stream) seps += c == '\x01';
    FUZZ_CHECK(b.fields.size() == seps || b.fields.size() == seps + 1);
    FUZZ_CHECK(b.replaced <= size);
    for (const auto& f : b.fields) FUZZ_CHECK(utf8::valid(f));
    return 0;
}
