// The last short texts a decoder made values of, each with its value, so that
// the next value of the same text is the kept one instead of a new one. What
// a value is belongs to the caller (`Value`, a movable holder; a default one
// holds nothing); the table only keys, keeps and replaces.
//
// Direct-mapped over a hash of the bytes; a text kept replaces the one in
// its place. Not thread-safe: one per decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace varnex::quote {

template <class Value>
class ShortTextTable {
public:
    static constexpr std::size_t kEntries = 64;  // power of two
    static constexpr std::size_t kLongest = 16;  // longer texts are not kept

    ShortTextTable() = default;
    ShortTextTable(const ShortTextTable&) = delete;
    ShortTextTable& operator=(const ShortTextTable&) = delete;

    // Whether `s` may be kept: 1 to kLongest bytes.
    static constexpr bool keepable(std::string_view s) { return !s.empty() && s.size() <= kLongest; }

    // The value kept for the keepable text `s`. On a miss make() (a Value)
    // takes its place, unless it holds nothing (a failure): then nothing is
    // kept and the result is null.
    template <class Make>
    const Value* get(std::string_view s, Make&& make) {
        const Key k = key_of(s);
        Entry& e = entries_[slot_of(k)];
        // (a keepable text is never empty, so an empty place never matches)
        if (e.key.size == k.size && e.key.head == k.head && e.key.tail == k.tail) return &e.value;
        Value made = make();
        if (!made) return nullptr;
        e.value = std::move(made);
        e.key = k;
        return &e.value;
    }

private:
    // A text of 1 to 16 bytes as its length and two words that together hold
    // every byte (overlapping when shorter), so equal keys mean equal texts;
    // size 0 is an empty place.
    struct Key {
        std::uint64_t head = 0, tail = 0;
        std::size_t size = 0;
    };
    struct Entry {
        Key key;
        Value value{};
    };

    static Key key_of(std::string_view s) {
        const char* p = s.data();
        const std::size_t n = s.size();
        Key k;
        k.size = n;
        if (n >= 8) {
            std::memcpy(&k.head, p, 8);
            std::memcpy(&k.tail, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            k.head = a;
            k.tail = b;
        } else {
            for (std::size_t i = 0; i < n; ++i) k.head = k.head << 8 | static_cast<unsigned char>(p[i]);
        }
        return k;
    }

    static std::size_t slot_of(const Key& k) {
        const std::uint64_t h = (k.head ^ (k.tail * 0x9E3779B97F4A7C15ULL) ^ k.size) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(h >> 58) & (kEntries - 1);
    }

    Entry entries_[kEntries];
};

}  // namespace varnex::quote
