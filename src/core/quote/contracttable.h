// The contracts a foreign stream names, each kept with the values made of
// it once and shared by its records.
//
// Every item of a foreign package carries its package's contract: the same
// few texts (exchange, symbol, month, strike, side, display factors) for
// every tick of that contract. The decoder keeps the contract items it met
// here, keyed by their bytes, with where their fields end and the values
// made of them, so that the next package of the contract is neither cut
// nor converted again. What a value is belongs to the caller (`Value`, a
// movable holder of what it made of one contract; a default one holds
// nothing); the table only keys, keeps and replaces.
//
// Four-way set-associative over a hash of the bytes; a miss replaces its
// set's entries in turn. A session holds few contracts at once (the server
// caps its registrations), far fewer than the entries: a set that gets more
// than four of them keeps missing, and with 64 sets a hundred contracts
// already put six in one (about one item in fifty missed), hence 128. Not
// thread-safe: one per decoder.
#pragma once

#include "core/quote/fieldcut.h"
#include "core/quote/itemtexts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace varnex::quote {

template <class Value, std::size_t MinFields>
class ContractTable {
public:
    static constexpr std::size_t kSets = 128, kWays = 4;  // kSets a power of two
    static constexpr std::size_t kLongest = 64;          // longer contract items are not kept
    static constexpr std::size_t kMostFields = 16;       // nor items of more fields

    // A contract item as its package's records take it: its fields, and
    // the values kept of it (null when it is not kept).
    struct Taken {
        KeptTexts::Contract cut;
        const Value* values;
    };

    ContractTable() = default;
    ContractTable(const ContractTable&) = delete;
    ContractTable& operator=(const ContractTable&) = delete;

    // The contract item `text`, whose fields `sep` parts (`body_ascii`: the
    // body it is part of is all ASCII). A kept one comes from its entry;
    // another is cut into `room`, and kept when `may_keep` with the values
    // make(cut) (a Value; a failure thrown from it keeps nothing).
    template <std::size_t Room, class Make>
    Taken take(std::string_view text, char sep, bool body_ascii, PlaceRoom<Room>& room, bool may_keep,
               Make&& make) {
        if (const Entry* e = find(text))
            return {KeptTexts::Contract{text, e->ends.data(), e->count, body_ascii || e->ascii}, &e->values};
        return take_new(text, sep, body_ascii, room, may_keep, make);
    }

private:
    struct Entry {
        Value values{};
        std::uint32_t size = 0;   // of the text
        std::uint32_t count = 0;  // fields
        bool ascii = false;
        char text[kLongest];
        std::array<std::uint32_t, kMostFields> ends{};  // where each field ends in the text
    };

    // The entry of the contract item `text`, or null.
    const Entry* find(std::string_view text) const {
        if (!sets_ || text.size() > kLongest) return nullptr;
        const std::uint64_t h = hash_of(text);
        const std::size_t s = h & (kSets - 1);
        for (std::size_t way = 0; way < kWays; ++way) {
            if (sets_[s].hash[way] != h) continue;
            const Entry& e = entries_[s * kWays + way];
            if (e.size == text.size() && std::memcmp(e.text, text.data(), text.size()) == 0) return &e;
        }
        return nullptr;
    }

    // Keeps the contract item `text`, whose `count` fields end at `ends`,
    // with the values make(cut); null, and nothing made, for an item too
    // long or of too few or too many fields to keep.
    template <class Make>
    const Entry* keep(std::string_view text, const std::uint32_t* ends, std::size_t count, bool ascii, Make&& make) {
        if (text.size() > kLongest || count < MinFields || count > kMostFields) return nullptr;
        Value made = make(KeptTexts::Contract{text, ends, count, ascii});
        if (!sets_) {
            sets_ = std::make_unique<Set[]>(kSets);
            entries_ = std::make_unique<Entry[]>(kSets * kWays);
        }
        const std::uint64_t h = hash_of(text);
        Set& set = sets_[h & (kSets - 1)];
        const std::size_t way = set.next;
        set.next = static_cast<std::uint8_t>((way + 1) % kWays);
        set.hash[way] = h;
        Entry& e = entries_[(h & (kSets - 1)) * kWays + way];
        e.values = std::move(made);
        e.size = static_cast<std::uint32_t>(text.size());
        e.count = static_cast<std::uint32_t>(count);
        e.ascii = ascii;
        std::memcpy(e.ends.data(), ends, count * sizeof(std::uint32_t));
        if (!text.empty()) std::memcpy(e.text, text.data(), text.size());
        return &e;
    }

    // take() of a contract item the table does not hold.
    template <std::size_t Room, class Make>
    [[gnu::noinline]] Taken take_new(std::string_view text, char sep, bool body_ascii, PlaceRoom<Room>& room,
                                     bool may_keep, Make& make) {
        std::uint32_t* const ends = room.for_text(text);
        const CutPlaces places = cut_places(text, sep, ends);
        const KeptTexts::Contract cut{text, ends, places.count, body_ascii || places.ascii};
        const Entry* e = may_keep ? keep(text, ends, places.count, places.ascii, make) : nullptr;
        return {cut, e ? &e->values : nullptr};
    }

    // The hashes of a set's entries, apart from the entries themselves so
    // that a look-up reads one line of them; a hash is never 0 (empty).
    struct Set {
        std::uint64_t hash[kWays] = {};
        std::uint8_t next = 0;  // the way the next miss replaces
    };

    // Every byte of `text` (at most kLongest), eight at a time; never 0.
    static std::uint64_t hash_of(std::string_view text) {
        const char* p = text.data();
        const std::size_t n = text.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
        auto mix = [&h](std::uint64_t w) {
            h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
            h ^= h >> 31;
        };
        if (n >= 8) {
            std::size_t i = 0;
            for (; i + 8 < n; i += 8) {
                std::uint64_t w;
                std::memcpy(&w, p + i, 8);
                mix(w);
            }
            std::uint64_t w;  // (the last eight: overlapping the word before)
            std::memcpy(&w, p + n - 8, 8);
            mix(w);
        } else {
            std::uint64_t w = 0;
            for (std::size_t i = 0; i < n; ++i) w = w << 8 | static_cast<unsigned char>(p[i]);
            mix(w);
        }
        return h | (std::uint64_t{1} << 63);
    }

    std::unique_ptr<Set[]> sets_;
    std::unique_ptr<Entry[]> entries_;
};

}  // namespace varnex::quote
