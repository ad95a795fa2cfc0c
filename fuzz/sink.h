// A quote sink for the fuzz targets of the stream decoders: it wants the
// kinds whose bit the given mask sets, and checks that every field handed
// over views the text the decoder cut it from (and, where the target gives
// `whole`, that the field is whole characters of that text's encoding).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/quote/fieldcut.h"
#include "core/quote/ticks.h"

// The fields of `text` cut at `sep` into `out` (views of `text`), for a sink
// that cuts an item itself: where cut_places and split_fields put every
// field's end, checked byte by byte against the separators, and the ASCII
// flag against the bytes.
inline void cut_checked(std::string_view text, char sep, std::vector<std::string_view>& out) {
    std::vector<std::uint32_t> ends(text.size() + 1);
    const varnex::quote::CutPlaces places = varnex::quote::cut_places(text, sep, ends.data());
    varnex::quote::split_fields(text, sep, out);
    std::size_t k = 0;
    bool ascii = true;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
        if (i < text.size() && text[i] != sep) continue;
        FUZZ_CHECK(k < places.count && k < out.size());
        FUZZ_CHECK(ends[k] == i);
        FUZZ_CHECK(out[k].data() + out[k].size() == text.data() + i);
        ++k;
    }
    FUZZ_CHECK(k == places.count && k == out.size());
    FUZZ_CHECK(places.ascii == ascii);
}

template <class Kind>
struct CheckingSink {
    std::string_view text;  // the bytes every field must lie in
    std::uint32_t wanted = ~0u;
    std::size_t min_contract = 0;  // fields a contract has at least
    std::size_t items = 0, contracts = 0;
    bool (*whole)(std::string_view) = nullptr;

    void within(varnex::quote::Fields fields) const {
        for (std::string_view f : fields) {
            FUZZ_CHECK(f.empty() || (f.data() >= text.data() && f.data() + f.size() <= text.data() + text.size()));
            FUZZ_CHECK(!whole || whole(f));
        }
    }
    bool wants(Kind k) const { return (wanted >> (static_cast<unsigned>(k) % 32)) & 1; }
    void contract(varnex::quote::Fields fields) {
        FUZZ_CHECK(fields.size() >= min_contract);
        within(fields);
        ++contracts;
    }
    void item(Kind k, varnex::quote::Fields fields) {
        FUZZ_CHECK(wants(k));
        within(fields);
        ++items;
    }
    void answer_part(Kind, varnex::quote::Fields fields) {
        within(fields);
        ++items;
    }
    // The real-time path of a sink that cuts its items itself.
    std::vector<std::string_view> cut{};
    void item_text(Kind k, std::string_view text, char sep) {
        cut_checked(text, sep, cut);
        item(k, cut);
    }
    void answer_end(Kind) {}
    void answer_end_all() {}
};
