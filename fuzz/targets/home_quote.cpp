// The domestic quote decoder: one frame from the quote server (header, body,
// END byte) walked by decode_frame, every item's fields read as its record
// reads them. A frame fails only by the decoder's own exceptions; every field views
// the frame's own bytes; a trade's detail lists stay within its fields.
//
// The first byte of the header chooses which kinds count as wanted (bit i for
// kind i), so the skip path is walked too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "sink.h"
#include "core/util/utf8.h"
#include "core/quote/homedecoder.h"
#include "core/quote/homelayout.h"

using namespace varnex;
using namespace varnex::quote;
using home::Kind;

namespace {

struct Sink {
    std::string_view frame;
    std::uint8_t wanted;
    std::size_t items = 0;

    void within(Fields fields) const {
        FUZZ_CHECK(!fields.empty());
        for (std::string_view f : fields)
            FUZZ_CHECK(f.data() >= frame.data() && f.data() + f.size() <= frame.data() + frame.size());
    }

    // Every field a record reads by position, read by its conversion; a
    // trade's detail trades by their announced count.
    template <class R>
    void build_one(Fields fields) {
        for_each_rule<R>([&](const auto& rule) {
            if (rule.position < 0 || static_cast<std::size_t>(rule.position) >= fields.size()) return;
            const std::string_view f = fields[static_cast<std::size_t>(rule.position)];
            if (rule.conv == Conv::price) (void)price_of(f);
            if (rule.conv == Conv::count) (void)count_of(f);
        });
        if constexpr (std::is_same_v<R, DTickDataTrade>) {
            if (fields.size() < 12) return;
            const TradeDetails details(fields.size(), count_of(fields[9]));
            const std::size_t n = details.readable();
            FUZZ_CHECK(n <= details.held());
            FUZZ_CHECK(details.short_of_prices() == (static_cast<std::uint64_t>(details.count()) > n));
            for (std::size_t i = 0; i < n; ++i) {
                FUZZ_CHECK(TradeDetails::price_position(i) < fields.size());
                (void)price_of(fields[TradeDetails::price_position(i)]);
                if (details.has_quantity(i)) (void)count_of(fields[TradeDetails::quantity_position(i)]);
            }
            FUZZ_CHECK(details.quantities(n) <= n);
            if (details.short_of_prices()) FUZZ_CHECK(details.missing().position() >= fields.size());
        }
    }

    void record(Kind k, Fields fields) {
        within(fields);
        ++items;
        switch (k) {
            case Kind::i020: return build_one<DTickDataTrade>(fields);
            case Kind::i021: return build_one<DTickDataHighLow>(fields);
            case Kind::i022: return build_one<DTickDataBeforeTrade>(fields);
            case Kind::i023: return build_one<DTickDataOpen>(fields);
            case Kind::i060: return build_one<DIndexData>(fields);
            case Kind::i080: return build_one<DTickDataBidOffer>(fields);
            case Kind::i082: return build_one<DTickDataBeforeBidOffer>(fields);
            case Kind::i072: return build_one<DTickDataSettle>(fields);
        }
        FUZZ_CHECK(false);
    }

    bool wants(Kind k) const { return (wanted >> home::index(k)) & 1; }
    void item(Kind k, Fields fields) {
        FUZZ_CHECK(wants(k));
        record(k, fields);
    }
    void answer_part(Kind k, Fields fields) { record(k, fields); }
    // The real-time path: the sink cuts the item itself.
    std::vector<std::string_view> cut;
    void item_text(Kind k, std::string_view text, char sep) {
        cut_checked(text, sep, cut);
        item(k, cut);
    }
    void answer_end(Kind) {}
};

// Where `s` stops being UTF-8 (npos when it is), found by decoding each
// character whole and checking its code point: the reference for the
// library's reader, which steps over runs of ASCII several bytes at a time.
std::size_t first_bad_utf8(std::string_view s, bool& ascii) {
    ascii = true;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return i;
        std::uint32_t cp = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return i;
            cp = cp << 6 | (b & 0x3F);
        }
        constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += len;
    }
    return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    for (std::size_t from = 0; from < 8 && from <= size; ++from) {  // every start, so every tail length
        const std::string_view text = frame.substr(from);
        bool ascii = false, expected_ascii = false;
        const std::size_t bad = utf8::error_at(text, nullptr, nullptr, &ascii);
        FUZZ_CHECK(bad == first_bad_utf8(text, expected_ascii));
        if (bad == std::string_view::npos) FUZZ_CHECK(ascii == expected_ascii);
    }
    Sink sink{frame, size > 1 ? data[1] : std::uint8_t{0xFF}, 0, {}};
    std::vector<std::string_view> fields;
    try {
        home::decode_frame({data, size}, sink, fields);
    } catch (const home::FrameError& e) {
        // A short header or a body that is not UTF-8 fails the frame before
        // any item; an empty item fails it where it stands.
        const bool short_header = size < home::kHeaderLength;
        const std::string_view body = short_header ? std::string_view() : frame.substr(home::kHeaderLength);
        if (short_header || !utf8::valid(body)) {
            FUZZ_CHECK(sink.items == 0);
        } else {
            const bool empty_item = data[0] == home::kHeadQuery
                                        ? body.empty()
                                        : body.find("||") != std::string_view::npos || body.back() == '|';
            FUZZ_CHECK(empty_item && std::string_view(e.what()) == "string index out of range");
        }
    }
    return 0;
}
