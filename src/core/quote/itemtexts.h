// The texts of one quote message item as a record reads them: as views of
// the message (TextItem) or as the bytes a lazy record keeps of it
// (KeptTexts, read through KeptItem), so that its fields can be made when
// first read. Both are field sources of the record builders: each says how
// many fields the item has and gives each field's text, checked or not,
// and a count read by the count rule in the item's encoding. What a field
// then becomes (a Python value) is the binding's business
// (bind/quote/fieldvalues.h).
//
// The kept bytes live in storage the record owns: any `Room` with the
// members `void* data` (malloc'd, freed by its owner) and
// `std::size_t capacity` (the bytes at `data`).
#pragma once

#include "core/quote/fieldcut.h"
#include "core/quote/ticks.h"
#include "core/util/cp950.h"
#include "core/util/decimal.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace varnex::quote {

inline bool is_ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// The encoding of an item's texts: UTF-8, or CP950 (the stock quotes'
// bodies). A field source's encoding is part of its type, so a UTF-8
// decoder's code has no trace of another.
enum class TextCodec : std::uint8_t { utf8, cp950 };

// A field text read by the count rule, in the encoding `Codec`: a CP950 text
// that is not ASCII is read from its decoded text (full-width digits read as
// the interpreter reads them).
template <TextCodec Codec>
Count count_in(std::string_view s) {
    if constexpr (Codec == TextCodec::cp950)
        if (!is_ascii(s)) return count_of(cp950::decode(s).text);
    return count_of(s);
}

// Storage for kept texts (see above).
template <class Room>
concept KeptRoom = requires(Room& r) {
    { r.data } -> std::convertible_to<void*>;
    { r.capacity } -> std::convertible_to<std::size_t>;
};

// The texts of one message item (and of its contract item) as a lazy record
// keeps them in its storage, so that its fields can be made when first
// read: two counts, where each text ends, then the bytes. The texts of each
// group (the contract's first, then the item's) lie one byte apart (the
// separator they were cut at, or a filler byte), and the groups one byte
// apart, so text k starts one byte after text k - 1 ends (text 0 at 0); a
// package's contract is then the same bytes and ends in front of each of
// its items. Every text may be read util::decimal::kReadPad bytes from its
// start (KeptItem::kPadded): the storage holds that many bytes more.
struct KeptTexts {
    std::uint32_t items, contract;  // text counts
    // then std::uint32_t ends[items + contract], then the bytes

    // Copies the texts into `room`, growing it when short; returns the bytes
    // copied. A group cut from one text (what the decoders hand over) is
    // copied in one piece, separators and all; the pass that sets the ends
    // tells whether it is one.
    template <KeptRoom Room>
    static std::string_view keep(Room& room, Fields fields, Fields contract) {
        const std::size_t n = fields.size(), m = contract.size();
        KeptTexts* k = reserve(room, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t), false);
        k->items = static_cast<std::uint32_t>(n);
        k->contract = static_cast<std::uint32_t>(m);
        std::uint32_t* end = k->ends();
        std::size_t at = 0;
        auto ends_of = [&](Fields group) {  // whether the group is one text
            bool joined = true;
            const char* base = group.empty() ? nullptr : group[0].data();
            const std::size_t first = at;
            for (std::string_view f : group) {
                joined = joined && f.data() == base + (at - first);
                at += f.size();
                *end++ = static_cast<std::uint32_t>(at);  // (too long a message fails below)
                ++at;
            }
            return joined;
        };
        const bool joined_contract = ends_of(contract);
        const std::size_t a = at;  // the contract's bytes and the byte after them
        const bool joined_items = ends_of(fields);
        const std::size_t size = at == 0 ? 0 : at - 1;
        if (at > UINT32_MAX) throw std::length_error("quote message too long");
        // (one byte more: a group copied field by field puts a filler after its last)
        k = reserve(room, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t) + size + 1, true);
        char* text = k->text();
        auto put = [&](Fields group, bool joined, char* to) {
            if (group.empty()) return;
            if (joined) {
                const std::size_t span = static_cast<std::size_t>(group.back().data() + group.back().size() -
                                                                  group[0].data());
                std::memcpy(to, group[0].data(), span);
                return;
            }
            for (std::string_view f : group) {
                if (!f.empty()) std::memcpy(to, f.data(), f.size());
                to += f.size();
                *to++ = ' ';
            }
        };
        put(contract, joined_contract, text);
        put(fields, joined_items, text + a);
        if (n && m) text[a - 1] = ' ';
        return std::string_view(text, size);
    }

    // The contract item of a package, for cut: its text and where each of
    // its fields ends in it (cut_places), found once for every item of the
    // package.
    struct Contract {
        std::string_view text;
        const std::uint32_t* ends;
        std::size_t count;  // fields
        bool ascii;

        // Field j (below `count`) as a view of `text`.
        std::string_view field(std::size_t j) const {
            const std::uint32_t start = j ? ends[j - 1] + 1 : 0;
            return std::string_view(text.data() + start, ends[j] - start);
        }
        // Its fields as views of `text`.
        void fields(std::vector<std::string_view>& out) const {
            out.clear();
            for (std::size_t j = 0; j < count; ++j) out.push_back(field(j));
        }
    };

    // Keeps `text`, cut at every `sep` into the item's texts as split_fields
    // cuts it, in one pass over its bytes (cut_places) and one copy, then
    // the texts of `contract` when there is one; whether they are all ASCII.
    template <KeptRoom Room>
    static bool cut(Room& room, std::string_view text, char sep, const Contract* contract = nullptr) {
        PlaceRoom<512> places_room;
        std::uint32_t* const first = places_room.for_text(text);
        const char* p = text.data();
        const std::size_t size = text.size();
        const std::size_t m = contract ? contract->count : 0;
        // (the item's texts one byte after the contract's: their ends moved by that much)
        const std::size_t csize = m ? contract->text.size() : 0, start = m ? csize + 1 : 0;
        if (csize > UINT32_MAX / 2) throw std::length_error("quote message too long");
        const CutPlaces places = cut_places(text, sep, first, static_cast<std::uint32_t>(start));
        const std::size_t n = places.count;
        const std::size_t bytes = start + size;
        KeptTexts* k = reserve(room, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t) + bytes, false);
        k->items = static_cast<std::uint32_t>(n);
        k->contract = static_cast<std::uint32_t>(m);
        std::uint32_t* ends = k->ends();
        char* to = k->text();
        if (m) {
            std::memcpy(ends, contract->ends, m * sizeof(std::uint32_t));
            if (csize) std::memcpy(to, contract->text.data(), csize);
            to[csize] = ' ';
        }
        std::memcpy(ends + m, first, n * sizeof(std::uint32_t));
        if (size) std::memcpy(to + start, p, size);
        if (m && !contract->ascii) return false;
        return places.ascii;
    }

    std::uint32_t* ends() { return reinterpret_cast<std::uint32_t*>(this + 1); }
    const std::uint32_t* ends() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
    char* text() { return reinterpret_cast<char*>(ends() + (items + contract)); }
    const char* text() const { return reinterpret_cast<const char*>(ends() + (items + contract)); }
    [[gnu::always_inline]] std::string_view at(std::size_t k) const {
        const std::uint32_t* e = ends();
        const std::uint32_t start = k ? e[k - 1] + 1 : 0;
        return std::string_view(text() + start, e[k] - start);
    }
    [[gnu::always_inline]] std::string_view item(std::size_t position) const { return at(contract + position); }
    [[gnu::always_inline]] std::string_view contract_field(std::size_t index) const { return at(index); }
    // util::decimal::plain_run over the item's texts from `position` on,
    // which lie `sep` apart (the texts of a cut at `sep`).
    template <std::size_t N, std::uint64_t Reals>
    [[gnu::always_inline]] bool plain_run(std::size_t position, char sep) const {
        const std::size_t k = contract + position;
        const std::uint32_t* e = ends();
        return util::decimal::plain_run<N, Reals>(text(), k ? e[k - 1] + 1 : 0, e + k, sep);
    }

private:
    // Storage for `need` bytes in `room` (and the read pad); what is there is
    // kept when `preserve` (the ends written so far).
    template <KeptRoom Room>
    static KeptTexts* reserve(Room& room, std::size_t need, bool preserve) {
        if (need > UINT32_MAX) throw std::length_error("quote message too long");
        need += util::decimal::kReadPad;
        if (room.capacity < need) {
            const std::size_t cap = need < 256 ? 256 : need;
            void* p = preserve ? std::realloc(room.data, cap) : std::malloc(cap);
            if (!p) throw std::bad_alloc();
            if (!preserve) std::free(room.data);
            room.data = p;
            room.capacity = cap;
        }
        return static_cast<KeptTexts*>(room.data);
    }
};

// The text fields of one message item, and the contract item's fields for
// the records that carry a contract in front (foreign ticks), in the
// encoding `Codec`: views of the message, read no further.
template <TextCodec Codec>
struct TextItem {
    Fields fields;
    Fields contract{};

    static constexpr TextCodec kCodec = Codec;
    static constexpr bool kPadded = false;

    std::size_t size() const noexcept { return fields.size(); }
    std::size_t contract_size() const noexcept { return contract.size(); }
    std::string_view field(std::size_t position) const { return field_at(fields, position); }
    std::string_view contract_field(std::size_t index) const { return field_at(contract, index); }
    // The same without the check, once the counts are known to hold them.
    template <bool Contract = true>
    std::string_view field_unchecked(std::size_t position) const noexcept { return fields[position]; }
    std::string_view contract_unchecked(std::size_t index) const noexcept { return contract[index]; }
    Count count(std::size_t position) const { return count_in<Codec>(field(position)); }
    // Keeps the texts in `room` (KeptTexts); whether they are all ASCII
    // (`ascii`: known to be, every text).
    template <KeptRoom Room>
    bool keep_in(Room& room, bool ascii) const {
        const std::string_view kept = KeptTexts::keep(room, fields, contract);
        return ascii || is_ascii(kept);
    }
};

// The fields of one message item as a record keeps them (KeptTexts::cut),
// in the encoding `Codec`; `sep` is what the item was cut at.
template <TextCodec Codec>
struct KeptItem {
    const KeptTexts* kept;
    char sep;

    static constexpr TextCodec kCodec = Codec;
    static constexpr bool kPadded = true;  // see KeptTexts

    std::size_t size() const noexcept { return kept->items; }
    std::size_t contract_size() const noexcept { return kept->contract; }
    // `Contract`: false where the record kind has no contract fields, whose
    // texts are then kept alone (the item's text k is text k).
    template <bool Contract = true>
    [[gnu::always_inline]] std::string_view field_unchecked(std::size_t position) const noexcept {
        return Contract ? kept->item(position) : kept->at(position);
    }
    [[gnu::always_inline]] std::string_view contract_unchecked(std::size_t index) const noexcept {
        return kept->contract_field(index);
    }
    std::string_view field(std::size_t position) const {
        if (position >= kept->items) throw MissingField(position, kept->items);
        return kept->item(position);
    }
    std::string_view contract_field(std::size_t index) const {
        if (index >= kept->contract) throw MissingField(index, kept->contract);
        return kept->contract_field(index);
    }
    Count count(std::size_t position) const { return count_in<Codec>(field(position)); }
    // Kept already: whether the texts are all ASCII is what the cut told.
    template <KeptRoom Room>
    bool keep_in(Room&, bool ascii) const {
        return ascii;
    }
    template <std::size_t N, std::uint64_t Reals>
    [[gnu::always_inline]] bool plain_run(std::size_t position) const {
        return kept->template plain_run<N, Reals>(position, sep);
    }
};

}  // namespace varnex::quote
