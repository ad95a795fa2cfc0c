// The check of a quote's book levels in one pass (util::decimal::plain_run)
// against the check of each field on its own: the same answer for every
// run, whatever its bytes, its field lengths and its pattern of reals and
// integers. The input's first byte picks the pattern; the rest is the run,
// fields cut at 0x01. Each field is also read by the padded readers
// (plain_padded, plain_integer_padded), which must give what the readers a
// byte at a time give: the same answer and the very same value.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/util/decimal.h"

using namespace varnex::util;

namespace {

// Each field as is_plain / is_plain_integer read it, byte by byte.
template <std::size_t Count, std::uint64_t Reals>
bool reference(const char* text, std::uint32_t start, const std::uint32_t* ends) {
    std::uint32_t from = start;
    for (std::size_t j = 0; j < Count; ++j) {
        const std::string_view s(text + from, ends[j] - from);
        if (!(((Reals >> j) & 1) ? decimal::is_plain(s) : decimal::is_plain_integer(s))) return false;
        from = ends[j] + 1;
    }
    return true;
}

template <std::size_t Count, std::uint64_t Reals>
void check(std::string_view run, std::uint32_t lead, unsigned char pad) {
    // The run behind `lead` other bytes, then the readable pad (any bytes).
    std::vector<char> buffer(lead + run.size() + decimal::kReadPad, static_cast<char>(pad));
    std::memcpy(buffer.data() + lead, run.data(), run.size());
    std::vector<std::uint32_t> ends;
    for (std::uint32_t i = 0; i < run.size(); ++i)
        if (run[i] == '\x01') ends.push_back(lead + i);
    ends.push_back(lead + static_cast<std::uint32_t>(run.size()));
    std::uint32_t from = lead;
    for (const std::uint32_t end : ends) {
        const std::string_view s(buffer.data() + from, end - from);
        double a = -1, b = -1;
        const bool pa = decimal::plain_padded(s, a), pb = decimal::plain(s, b);
        FUZZ_CHECK(pa == pb);
        FUZZ_CHECK(!pa || std::memcmp(&a, &b, sizeof a) == 0);
        std::int64_t i = -1, j = -1;
        const bool ia = decimal::plain_integer_padded(s, i), ib = decimal::plain_integer(s, j);
        FUZZ_CHECK(ia == ib);
        FUZZ_CHECK(!ia || i == j);
        from = end + 1;
    }
    if (ends.size() < Count) return;
    const char* text = buffer.data();
    FUZZ_CHECK((decimal::plain_run<Count, Reals>(text, lead, ends.data(), '\x01')) ==
               (reference<Count, Reals>(text, lead, ends.data())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned pick = data[0];
    const std::string_view run(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint32_t lead = (pick >> 3) & 3;
    const unsigned char pad = (pick & 0x20) ? '.' : '7';
    switch (pick & 7) {
        case 0: check<20, 0x55555>(run, lead, pad); break;  // a stock quote's book: price, volume, ...
        case 1: check<6, 0x2A>(run, lead, pad); break;      // volume, price, ...
        case 2: check<3, 0x7>(run, lead, pad); break;       // reals only
        case 3: check<5, 0x0>(run, lead, pad); break;       // integers only
        case 4: check<4, 0x9>(run, lead, pad); break;       // another pattern: field by field
        case 5: check<64, 0x5555555555555555ULL>(run, lead, pad); break;
        default: check<2, 0x1>(run, lead, pad); break;
    }
    return 0;
}
