// A quote sink for the fuzz targets of the stream decoders: it wants the
// kinds whose bit the given mask sets, and checks that every field handed
// over views the text the decoder cut it from (and, where the target gives
// `whole`, that the field is whole characters of that text's encoding).
#pragma once

#include <cstdint>
#include <string_view>

#include "check.h"
#include "core/quote/ticks.h"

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
    void answer_end(Kind) {}
    void answer_end_all() {}
};
