// The values of the contracts a foreign stream names, made once per contract
// and shared by its records.
//
// Every item of a foreign package carries its package's contract: the same
// few texts (exchange, symbol, month, strike, side, display factors) for
// every tick of that contract. A decoder keeps the values it made of a
// contract item here, keyed by the item's bytes, so that the next package
// of the contract takes them again (a reference each) instead of cutting
// the item and making a str or a float per field for every record. The
// values are str and float objects, which are immutable: sharing them
// changes no record's value, and a record keeps its own references when
// an entry is replaced.
//
// Four-way set-associative over a hash of the bytes; a miss replaces its
// set's entries in turn. A session holds few contracts at once (the server
// caps its registrations), far fewer than the entries. One per decoder; GIL
// held for every use.
#pragma once

#include <nanobind/nanobind.h>

#include "core/quote/itemtexts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace varnex::bind::quote {

template <std::size_t N>
class ContractCache {
public:
    static constexpr std::size_t kSets = 64, kWays = 4;  // kSets a power of two
    static constexpr std::size_t kLongest = 64;     // longer contract items are not kept
    static constexpr std::size_t kMostFields = 16;  // nor items of more fields

    struct Entry {
        std::array<PyObject*, N> values{};  // of the first N fields (owned)
        std::uint32_t size = 0;             // of the text
        std::uint32_t count = 0;            // fields
        bool ascii = false;
        char text[kLongest];
        std::array<std::uint32_t, kMostFields> ends{};  // where each field ends in the text
    };

    ContractCache() = default;
    ContractCache(const ContractCache&) = delete;
    ContractCache& operator=(const ContractCache&) = delete;
    ~ContractCache() { clear(); }  // GIL held

    // The entry of the contract item `text`, or null.
    const Entry* find(std::string_view text) {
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
    // with the values make(k, text of field k) of its first N fields (new
    // references, or null with an error set when Python fails: then this
    // throws nb::python_error and keeps nothing). Null, and nothing made,
    // for an item too long or of too few or too many fields to keep.
    template <class Make>
    const Entry* keep(std::string_view text, const std::uint32_t* ends, std::size_t count, bool ascii, Make&& make) {
        if (text.size() > kLongest || count < N || count > kMostFields) return nullptr;
        const q::KeptTexts::Contract cut{text, ends, count, ascii};
        std::array<PyObject*, N> made{};
        for (std::size_t k = 0; k < N; ++k) {
            made[k] = make(k, cut.field(k));
            if (!made[k]) {
                for (PyObject*& p : made) Py_CLEAR(p);
                throw nanobind::python_error();
            }
        }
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
        for (std::size_t k = 0; k < N; ++k) Py_XSETREF(e.values[k], made[k]);
        e.size = static_cast<std::uint32_t>(text.size());
        e.count = static_cast<std::uint32_t>(count);
        e.ascii = ascii;
        std::memcpy(e.ends.data(), ends, count * sizeof(std::uint32_t));
        if (!text.empty()) std::memcpy(e.text, text.data(), text.size());
        return &e;
    }

    void clear() {
        if (!sets_) return;
        for (std::size_t s = 0; s < kSets; ++s) sets_[s] = Set{};
        for (std::size_t i = 0; i < kSets * kWays; ++i)
            for (PyObject*& p : entries_[i].values) Py_CLEAR(p);
    }

private:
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

}  // namespace varnex::bind::quote
