// The foreign order server's replies ("310"), fills ("311") and error answers
// applied to one foreign order book, which finds an order by the header's
// request number as received (see orderstream.h). Bodies are CP950; bytes
// that do not decode become U+FFFD.
#include <cstdint>

#include "orderstream.h"
#include "core/order/abroad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    apply_order_stream<varnex::order::abroad::AbroadOrderBook>(data, size);
    return 0;
}
