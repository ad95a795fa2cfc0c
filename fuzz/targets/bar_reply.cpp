// The chart-bar service's answer as the library reads it without the
// interpreter. The first byte is the number of bars asked for (0 to 127),
// the rest the answer's body.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "core/quote/barhistory.h"
#include "core/util/utf8.h"

using namespace varnex;

namespace {

bool valid_text(const std::optional<std::string>& t) { return !t || utf8::valid(*t); }

bool same_bar(const quote::bars::Bar& a, const quote::bars::Bar& b) {
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.product_id == b.product_id && a.product_kind == b.product_kind && a.date == b.date && a.time == b.time &&
           same(a.open, b.open) && same(a.high, b.high) && same(a.low, b.low) && same(a.close, b.close) &&
           a.volume == b.volume;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t limit = data[0] & 0x7F;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    quote::bars::PlainReply reply;
    if (!quote::bars::read_plain_reply(body, limit, reply)) return 0;
    FUZZ_CHECK(static_cast<std::int64_t>(reply.bars.size()) <= limit);
    FUZZ_CHECK(reply.success || reply.bars.empty());
    FUZZ_CHECK(utf8::valid(reply.message));
    for (const auto& bar : reply.bars) {
        FUZZ_CHECK(valid_text(bar.product_id) && valid_text(bar.product_kind) && valid_text(bar.date) &&
                   valid_text(bar.time));
        FUZZ_CHECK(std::isfinite(bar.open) && std::isfinite(bar.high) && std::isfinite(bar.low) &&
                   std::isfinite(bar.close));
    }

    // Fewer bars asked for: the same answer, cut to that many (what follows
    // them is never read).
    if (limit > 0) {
        quote::bars::PlainReply fewer;
        FUZZ_CHECK(quote::bars::read_plain_reply(body, limit - 1, fewer));
        FUZZ_CHECK(fewer.success == reply.success && fewer.message == reply.message);
        FUZZ_CHECK(fewer.bars.size() == reply.bars.size() - (reply.bars.size() == static_cast<std::size_t>(limit)));
        for (std::size_t i = 0; i < fewer.bars.size(); ++i) FUZZ_CHECK(same_bar(fewer.bars[i], reply.bars[i]));
    }
    return 0;
}
