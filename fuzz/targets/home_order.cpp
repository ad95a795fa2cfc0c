// The domestic order server's replies and fills: a stream of business frames
// (cut by their length field, as the link cuts them) applied in turn to one
// order book, so a fill may meet the order a reply made. A frame that cannot
// be read fails alone with an exception; what an applied frame hands back
// matches its kind.
#include <cstdint>
#include <exception>
#include <string_view>

#include "check.h"
#include "core/util/utf8.h"
#include "core/order/home.h"
#include "core/wire/frame.h"

using namespace varnex;
using namespace varnex::order::home;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    HomeOrderBook book;
    std::size_t at = 0;
    while (stream.size() - at >= wire::kMinFrame) {
        const std::size_t raw = wire::kMinFrame + wire::body_len_unchecked(data + at);
        const std::string_view frame = stream.substr(at, std::min(raw, stream.size() - at));
        at += frame.size();
        try {
            const HomeOrderBook::Applied a = book.apply_frame(frame);
            using K = HomeOrderBook::Applied::Kind;
            switch (a.kind) {
                case K::Reply: FUZZ_CHECK(a.order != nullptr); break;
                case K::Fill: FUZZ_CHECK(a.order != nullptr && a.fill != nullptr); break;
                case K::RepeatedFill:
                case K::AcceptedError: FUZZ_CHECK(a.fill == nullptr); break;
                default: break;
            }
            FUZZ_CHECK(a.replaced <= frame.size());
            for (const auto& f : a.fields) FUZZ_CHECK(utf8::valid(f));
        } catch (const std::exception&) {
            // an unreadable frame: nothing applied
        }
    }
    // The body splitter on its own: one field per separator, all UTF-8.
    const BodyFields b = split_body(stream);
    std::size_t seps = 0;
    for (char c : stream) seps += c == '\x01';
    FUZZ_CHECK(b.fields.size() == seps || b.fields.size() == seps + 1);
    FUZZ_CHECK(b.replaced <= size);
    for (const auto& f : b.fields) FUZZ_CHECK(utf8::valid(f));
    return 0;
}
