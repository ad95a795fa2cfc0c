// Quote records straight from the fields of a message into their Python
// slots: the one record builder, used by the stream decoders (the hot path),
// by the records' constructors and by the test hooks of the record modules.
//
// Each field rule of a record's layout (core/quote/*.h) converts one value
// directly into the object of its slot; the detail lists of a domestic trade
// are sized before they are filled. The values come from a field source:
//
//   TextFields  the text fields of one message item, and the contract item's
//               fields for the records that carry a contract in front
//               (foreign ticks); Cp950Fields the same for a dialect whose
//               bodies are CP950 (the stock quotes). Plain ASCII texts (the
//               usual quote field) become str objects by a copy, without a
//               codec, or are shared through a TextCache.
//   ListFields  the list of Python values given to a record's constructor,
//               and an object with the contract's attributes.
//
//     nb::object rec = direct_record<varnex::quote::DTickDataTrade>(fields, &text_cache);
//
// Throws the core's MissingField (std::out_of_range) or BadNumber
// (std::invalid_argument) when the message does not make a record, and
// nb::python_error when Python fails. GIL held.
#pragma once

#include "bind/quote/tickrecords.h"
#include "core/quote/fieldcut.h"
#include "core/quote/hometicks.h"
#include "core/util/cp950.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnex::bind::quote {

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

// The str objects of the last short ASCII texts a decoder made, so that the
// records of one product share one str for its id (and the items of one
// frame share one for a repeated time) instead of each making its own: a
// hit costs a compare of two words where a miss costs an allocation now and
// a free when the record goes. Direct-mapped by a hash of the bytes; a miss
// replaces the entry. str objects are immutable, so sharing them changes no
// record's value. One per decoder; GIL held for every use.
class TextCache {
public:
    static constexpr std::size_t kEntries = 64;  // power of two
    static constexpr std::size_t kLongest = 16;  // longer texts are not kept

    TextCache() = default;
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;
    ~TextCache() { clear(); }  // GIL held

    // A new reference to a str of `s`, which is ASCII (null with an error set
    // when Python fails).
    PyObject* ascii(std::string_view s) {
        if (s.empty() || s.size() > kLongest) return new_ascii(s);
        const Key k = key_of(s);
        Entry& e = entries_[slot_of(k)];
        if (e.text && e.key.head == k.head && e.key.tail == k.tail && e.key.size == k.size)
            return Py_NewRef(e.text);
        PyObject* u = new_ascii(s);
        if (u) {
            Py_XSETREF(e.text, Py_NewRef(u));
            e.key = k;
        }
        return u;
    }

    void clear() {
        for (Entry& e : entries_) Py_CLEAR(e.text);
    }

    static PyObject* new_ascii(std::string_view s) {
        PyObject* u = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
        if (u) std::memcpy(PyUnicode_1BYTE_DATA(u), s.data(), s.size());
        return u;
    }

private:
    // A text of 1 to 16 bytes as its length and two words that together hold
    // every byte (overlapping when shorter), so equal keys mean equal texts.
    struct Key {
        std::uint64_t head = 0, tail = 0;
        std::size_t size = 0;
    };
    struct Entry {
        Key key;
        PyObject* text = nullptr;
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

enum class TextCodec : std::uint8_t { utf8, cp950 };

// A str of a UTF-8 field text, through `cache` when there is one (ASCII
// texts only).
inline PyObject* py_text(std::string_view s, TextCache* cache) {
    if (!is_ascii(s)) return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    return cache ? cache->ascii(s) : TextCache::new_ascii(s);
}

// A UTF-8 field text converted by `conv` (a new reference, or null with an
// error set).
inline PyObject* py_field_value(q::Conv conv, std::string_view s, TextCache* cache = nullptr) {
    switch (conv) {
        case q::Conv::text: return py_text(s, cache);
        case q::Conv::price: return py_value(q::price_of(s));
        case q::Conv::count: return PyLong_FromLongLong(q::count_of(s));
        case q::Conv::real: return PyFloat_FromDouble(q::to_real(s));
        case q::Conv::whole: return PyLong_FromLongLong(q::to_whole(s));
    }
    return nullptr;
}

// A field text that is not ASCII in a CP950 body, converted from its
// decoded text (a number in full-width digits reads as the interpreter reads
// it). A text (a name) becomes a str straight from its UTF-16 units.
[[gnu::noinline]] inline PyObject* py_cp950_value(q::Conv conv, std::string_view s) {
    constexpr std::size_t kShort = 128;
    if (conv == q::Conv::text && s.size() <= kShort) {
        char16_t units[kShort];
        const cp950::Units r = cp950::decode_strict_utf16(s, units);
        if (!r.fault) return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, units, static_cast<Py_ssize_t>(r.count));
    }
    return py_field_value(conv, cp950::decode(s).text);
}

// The plain number shapes (core/util/decimal.h) are ASCII in every encoding
// the records read: a strict number field that has one is converted without
// a look at its bytes' encoding. True when `s` has that shape; `out` is then
// its value (null with an error set when Python fails).
inline bool py_plain_number(q::Conv conv, std::string_view s, PyObject*& out) {
    if (conv == q::Conv::real) {
        double v;
        if (!util::decimal::plain(s, v)) return false;
        out = PyFloat_FromDouble(v);
        return true;
    }
    if (conv == q::Conv::whole) {
        q::Count v;
        if (!util::decimal::plain_integer(s, v)) return false;
        out = PyLong_FromLongLong(v);
        return true;
    }
    return false;
}

// ---- field sources ----------------------------------------------------------

// The text fields of one message item (see above), in the encoding `Codec`.
// The encoding is part of the type, so a UTF-8 decoder's code has no trace
// of another.
template <TextCodec Codec>
struct TextFieldsIn {
    q::Fields fields;
    q::Fields contract{};
    TextCache* cache = nullptr;
    bool ascii = false;  // known to be ASCII, every text (its body was)

    // A record reused by the decoder may keep its detail lists.
    static constexpr bool kReuseLists = true;
    static constexpr bool kPadded = false;  // views of a message, read no further
    static constexpr TextCodec kCodec = Codec;

    using Texts = TextFieldsIn;  // the conversions of the fields

    std::size_t size() const noexcept { return fields.size(); }
    std::size_t contract_size() const noexcept { return contract.size(); }
    std::string_view field(std::size_t position) const { return q::field_at(fields, position); }
    std::string_view contract_field(std::size_t index) const { return q::field_at(contract, index); }
    // The same without the check, once the counts are known to hold them.
    template <bool Contract = true>
    std::string_view field_unchecked(std::size_t position) const noexcept { return fields[position]; }
    std::string_view contract_unchecked(std::size_t index) const noexcept { return contract[index]; }
    PyObject* value(q::Conv conv, std::size_t position) const { return convert(conv, field(position)); }
    PyObject* contract_value(q::Conv conv, int position, const char* /*name*/) const {
        return convert(conv, contract_field(q::contract_index(position)));
    }
    q::Count count(std::size_t position) const { return count_of_text(field(position)); }
    static q::Count count_of_text(std::string_view s) {
        if constexpr (Codec == TextCodec::cp950)
            if (!is_ascii(s)) return q::count_of(cp950::decode(s).text);
        return q::count_of(s);
    }
    // Keeps the texts in a lazy record's tail (KeptTexts); whether they are ASCII.
    bool keep_in(LazyTail& tail) const;
    PyObject* convert(q::Conv conv, std::string_view s) const {
        if constexpr (Codec == TextCodec::cp950) {
            if (PyObject* v; py_plain_number(conv, s, v)) return v;
            if (!is_ascii(s)) return py_cp950_value(conv, s);
        }
        return py_field_value(conv, s, cache);
    }
};

using TextFields = TextFieldsIn<TextCodec::utf8>;
using Cp950Fields = TextFieldsIn<TextCodec::cp950>;

// The values given to a record's constructor: a list, and for the records
// with contract fields an object with the contract's attributes.
struct ListFields {
    PyObject* list;
    PyObject* contract = nullptr;

    // A failing constructor leaves the record's lists as they were.
    static constexpr bool kReuseLists = false;

    std::size_t size() const noexcept { return static_cast<std::size_t>(PyList_GET_SIZE(list)); }
    PyObject* value(q::Conv conv, std::size_t position) const {
        if (position >= size()) throw q::MissingField(position, size());
        nb::object item = nb::borrow(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(position)));
        return py_convert(conv, item.ptr());
    }
    PyObject* contract_value(q::Conv conv, int /*position*/, const char* name) const {
        nb::object attr = nb::steal(PyObject_GetAttrString(contract, name));
        return attr.is_valid() ? py_convert(conv, attr.ptr()) : nullptr;
    }
    // An int beyond 64 bits counts as the largest (or, below, as none).
    q::Count count(std::size_t position) const {
        nb::object k = nb::steal(value(q::Conv::count, position));
        if (!k.is_valid()) throw nb::python_error();
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
        if (overflow != 0) return overflow > 0 ? LLONG_MAX : -1;
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return n;
    }
};

// The fields of R that no message position gives; specialised by the record
// kinds that have some.
template <class R>
struct OwnFields {
    template <class Source>
    static void fill(const Source&, PyObject**) {}
};

// A list of `size` items for a record slot: the slot's own list when the
// record is a reused one and nobody else holds that list (its items are
// replaced by the caller), else a new one. A new reference, or null with an
// error set.
inline PyObject* slot_list(PyObject* current, std::size_t size) {
    if (current && PyList_CheckExact(current) && Py_REFCNT(current) == 1 &&
        PyList_GET_SIZE(current) == static_cast<Py_ssize_t>(size))
        return Py_NewRef(current);
    return PyList_New(static_cast<Py_ssize_t>(size));
}

// Puts `v` (a new reference) at `i` of a list from slot_list, letting go of
// an item already there.
inline void put_item(PyObject* list, std::size_t i, PyObject* v) {
    PyObject* old = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i));
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    Py_XDECREF(old);
}

// A domestic trade's detail trades: slots 8 (prices) and 9 (quantities).
// The announced count is only compared with what the message holds
// (TradeDetails), so no count, however large, costs more than the message's
// own fields; a message short of an announced price fails after the details
// it holds were read (in the order of their positions).
template <>
struct OwnFields<q::DTickDataTrade> {
    // What fill would fail on, without making a value: a count is read by
    // the count rule (which never fails), so only a short message fails.
    template <class Source>
    static void check(const Source& src) {
        const std::size_t size = src.size();
        q::TradeDetails(size, size >= 12 ? src.count(9) : 0).require_prices();
    }

    template <class Source>
    static void fill(const Source& src, PyObject** slots) {
        const std::size_t size = src.size();
        const q::TradeDetails details(size, size >= 12 ? src.count(9) : 0);
        const std::size_t prices = details.readable();
        const std::size_t quantities = details.quantities(prices);
        nb::object p = nb::steal(slot_list(Source::kReuseLists ? slots[8] : nullptr, prices));
        if (!p.is_valid()) throw nb::python_error();
        nb::object qs = nb::steal(slot_list(Source::kReuseLists ? slots[9] : nullptr, quantities));
        if (!qs.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < prices; ++i) {
            PyObject* v = src.value(q::Conv::price, q::TradeDetails::price_position(i));
            if (!v) throw nb::python_error();
            put_item(p.ptr(), i, v);
            if (i < quantities) {
                v = src.value(q::Conv::count, q::TradeDetails::quantity_position(i));
                if (!v) throw nb::python_error();
                put_item(qs.ptr(), i, v);
            }
        }
        details.require_prices();
        Py_XSETREF(slots[8], p.release().ptr());
        Py_XSETREF(slots[9], qs.release().ptr());
    }
};

// Fills every slot of a record of kind R from `src`, rule by rule in the
// layout's order (so the first missing position is the one reported).
template <class R, class Source>
void fill_record(const Source& src, PyObject** slots) {
    std::size_t at = 0;
    q::for_each_rule<R>([&](const auto& rule) {
        const std::size_t i = at++;
        PyObject* v;
        if (rule.position >= 0)
            v = src.value(rule.conv, static_cast<std::size_t>(rule.position));
        else if (q::is_contract(rule.position))
            v = src.contract_value(rule.conv, rule.position, rule.name);
        else
            return;
        if (!v) throw nb::python_error();
        Py_XSETREF(slots[i], v);
    });
    OwnFields<R>::fill(src, slots);
}

// ---- deferred fields ----------------------------------------------------------

// The texts of one message item (and of its contract item) as a lazy record
// keeps them in its tail (LazyTail::data), so that its fields can be made
// when first read: two counts, where each text ends, then the bytes. The
// texts of each group (the contract's first, then the item's) lie one byte
// apart (the separator they were cut at, or a filler byte), and the groups
// one byte apart, so text k starts one byte after text k - 1 ends (text 0 at
// 0); a package's contract is then the same bytes and ends in front of each
// of its items.
struct KeptTexts {
    std::uint32_t items, contract;  // text counts
    // then std::uint32_t ends[items + contract], then the bytes

    // Storage for `need` bytes in `tail`; what is there is kept when
    // `preserve` (the ends written so far).
    // Every text may be read util::decimal::kReadPad bytes from its start
    // (KeptFields::kPadded): the storage holds that many bytes more.
    static KeptTexts* reserve(LazyTail& tail, std::size_t need, bool preserve) {
        if (need > UINT32_MAX) throw std::length_error("quote message too long");
        need += util::decimal::kReadPad;
        if (tail.capacity < need) {
            const std::size_t cap = need < 256 ? 256 : need;
            void* p = preserve ? std::realloc(tail.data, cap) : std::malloc(cap);
            if (!p) throw std::bad_alloc();
            if (!preserve) std::free(tail.data);
            tail.data = p;
            tail.capacity = cap;
        }
        return static_cast<KeptTexts*>(tail.data);
    }

    // Copies the texts into `tail`'s storage, growing it when short; returns
    // the bytes copied. A group cut from one text (what the decoders hand
    // over) is copied in one piece, separators and all; the pass that sets
    // the ends tells whether it is one.
    static std::string_view keep(LazyTail& tail, q::Fields fields, q::Fields contract) {
        const std::size_t n = fields.size(), m = contract.size();
        KeptTexts* k = reserve(tail, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t), false);
        k->items = static_cast<std::uint32_t>(n);
        k->contract = static_cast<std::uint32_t>(m);
        std::uint32_t* end = k->ends();
        std::size_t at = 0;
        auto ends_of = [&](q::Fields group) {  // whether the group is one text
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
        k = reserve(tail, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t) + size + 1, true);
        char* text = k->text();
        auto put = [&](q::Fields group, bool joined, char* to) {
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
    // its fields ends in it (q::cut_places), found once for every item of
    // the package.
    struct Contract {
        std::string_view text;
        const std::uint32_t* ends;
        std::size_t count;  // fields
        bool ascii;

        // Its fields as views of `text`.
        void fields(std::vector<std::string_view>& out) const {
            out.clear();
            for (std::size_t j = 0; j < count; ++j) {
                const std::uint32_t start = j ? ends[j - 1] + 1 : 0;
                out.emplace_back(text.data() + start, ends[j] - start);
            }
        }
    };

    // Keeps `text`, cut at every `sep` into the item's texts as split_fields
    // cuts it, in one pass over its bytes (q::cut_places) and one copy, then
    // the texts of `contract` when there is one; whether they are all ASCII.
    static bool cut(LazyTail& tail, std::string_view text, char sep, const Contract* contract = nullptr) {
        q::PlaceRoom<512> room;
        std::uint32_t* const first = room.for_text(text);
        const char* p = text.data();
        const std::size_t size = text.size();
        const std::size_t m = contract ? contract->count : 0;
        // (the item's texts one byte after the contract's: their ends moved by that much)
        const std::size_t csize = m ? contract->text.size() : 0, start = m ? csize + 1 : 0;
        if (csize > UINT32_MAX / 2) throw std::length_error("quote message too long");
        const q::CutPlaces places = q::cut_places(text, sep, first, static_cast<std::uint32_t>(start));
        const std::size_t n = places.count;
        const std::size_t bytes = start + size;
        KeptTexts* k = reserve(tail, sizeof(KeptTexts) + (n + m) * sizeof(std::uint32_t) + bytes, false);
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
    template <std::size_t Count, std::uint64_t Reals>
    [[gnu::always_inline]] bool plain_run(std::size_t position, char sep) const {
        const std::size_t k = contract + position;
        const std::uint32_t* e = ends();
        return util::decimal::plain_run<Count, Reals>(text(), k ? e[k - 1] + 1 : 0, e + k, sep);
    }
};

template <TextCodec Codec>
bool TextFieldsIn<Codec>::keep_in(LazyTail& tail) const {
    const std::string_view kept = KeptTexts::keep(tail, fields, contract);
    return ascii || is_ascii(kept);
}

// The fields of one message item as a record keeps them (KeptTexts::cut):
// a field source for defer_record, in the encoding `Codec`, with the
// conversions of TextFieldsIn.
template <TextCodec Codec>
struct KeptFields {
    using Texts = TextFieldsIn<Codec>;
    const KeptTexts* kept;
    TextCache* cache;
    bool ascii;
    char sep;  // what the item was cut at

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
        if (position >= kept->items) throw q::MissingField(position, kept->items);
        return kept->item(position);
    }
    std::string_view contract_field(std::size_t index) const {
        if (index >= kept->contract) throw q::MissingField(index, kept->contract);
        return kept->contract_field(index);
    }
    static constexpr bool kReuseLists = true;
    static constexpr bool kPadded = true;  // see KeptTexts::reserve

    PyObject* value(q::Conv conv, std::size_t position) const { return convert(conv, field(position)); }
    PyObject* contract_value(q::Conv conv, int position, const char* /*name*/) const {
        return convert(conv, contract_field(q::contract_index(position)));
    }
    q::Count count(std::size_t position) const { return Texts::count_of_text(field(position)); }
    PyObject* convert(q::Conv conv, std::string_view s) const { return Texts{{}, {}, cache}.convert(conv, s); }
    bool keep_in(LazyTail&) const { return ascii; }  // kept already
    template <std::size_t Count, std::uint64_t Reals>
    [[gnu::always_inline]] bool plain_run(std::size_t position) const {
        return kept->template plain_run<Count, Reals>(position, sep);
    }
};

template <class S>
inline constexpr bool is_text_source = false;
template <TextCodec C>
inline constexpr bool is_text_source<TextFieldsIn<C>> = true;
template <TextCodec C>
inline constexpr bool is_text_source<KeptFields<C>> = true;

template <class R>
concept OwnFieldsCheck = requires(const TextFields& src) { OwnFields<R>::check(src); };

// Whether a field read from `s` by `rule` waits for its first read: a text
// field, or a number that callbacks seldom read (plain members otherwise),
// whose text is ASCII, so that it is made then by the same code from the same
// bytes and can no longer fail but for memory. `ascii` tells that every text
// of the message is ASCII (one pass over the kept bytes), which spares the
// test per text. Other texts (rare) are made at once, so every failure comes
// where it always came; a strict number that waits is read now all the same
// (validate), so a record that does not read fails while it is built.
template <class Rule>
[[gnu::always_inline]] inline bool can_wait(const Rule& rule, std::string_view s, bool ascii) {
    return (rule.conv == q::Conv::text || !rule.often) && (ascii || is_ascii(s));
}

// Fails as the conversion `conv` of `s` would, without making its value
// (the strict conversions; the others never fail).
[[gnu::always_inline]] inline void validate(q::Conv conv, std::string_view s) {
    if (conv == q::Conv::real) (void)q::to_real(s);
    else if (conv == q::Conv::whole) (void)q::to_whole(s);
}

// can_wait for the fields of a source in `Codec`, with a strict number that
// waits validated: a CP950 text always waits (its record decodes it, and a
// CP950 decoding never fails: a checked body has no byte to replace), and a
// strict number of the plain shape is ASCII (no look at its bytes needed).
// Inlined into each field's code, where its rule is known when compiling.
// `Padded`: the texts lie in a buffer that may be read util::decimal::kReadPad
// bytes from each text's start (the kept texts), which the shape checks use.
template <TextCodec Codec, bool Padded, class Rule>
[[gnu::always_inline]] inline bool can_wait_validated(const Rule& rule, std::string_view s, bool ascii) {
    namespace dec = util::decimal;
    if constexpr (Codec == TextCodec::cp950) {
        if (rule.conv == q::Conv::text) return true;
        if (!rule.often) {
            if (rule.conv == q::Conv::real && (Padded ? dec::is_plain_padded(s) : dec::is_plain(s))) return true;
            if (rule.conv == q::Conv::whole &&
                (Padded ? dec::is_plain_integer_padded(s) : dec::is_plain_integer(s)))
                return true;
        }
    }
    if (!can_wait(rule, s, ascii)) return false;
    validate(rule.conv, s);
    return true;
}

template <class R>
constexpr bool is_own_rule(int position) {
    return position < 0 && !q::is_contract(position);
}

// Makes deferred field `i` of a record of kind R from its kept texts
// (LazyTail::settle of the records direct_record builds from Source).
template <class R, class Source>
int settle_field(PyObject* self, std::size_t i) {
    LazyTail* tail = lazy_tail(self);
    PyObject** slots = record_raw_slots(self);
    const auto& kept = *static_cast<const KeptTexts*>(tail->data);
    const Source conv{};  // the conversions of the source, without a text cache
    try {
        bool own = false;
        std::size_t at = 0;
        PyObject* v = nullptr;
        q::for_each_rule<R>([&](const auto& rule) {
            if (at++ != i) return;
            if (rule.position >= 0)
                v = conv.convert(rule.conv, kept.item(static_cast<std::size_t>(rule.position)));
            else if (q::is_contract(rule.position))
                v = conv.convert(rule.conv, kept.contract_field(q::contract_index(rule.position)));
            else
                own = true;
            if (!own && !v) throw nb::python_error();
        });
        if (!own) {
            tail->pending &= ~(std::uint64_t{1} << i);
            Py_XSETREF(slots[i], v);
            return 0;
        }
        // The record kind's own fields are made together, from every text.
        std::vector<std::string_view> items(kept.items), contract(kept.contract);
        for (std::size_t k = 0; k < items.size(); ++k) items[k] = kept.item(k);
        for (std::size_t k = 0; k < contract.size(); ++k) contract[k] = kept.contract_field(k);
        std::array<PyObject*, q::field_count<R>> made{};
        struct Drop {
            std::array<PyObject*, q::field_count<R>>& m;
            ~Drop() {
                for (PyObject*& p : m) Py_CLEAR(p);
            }
        } drop{made};
        OwnFields<R>::fill(Source{items, contract, nullptr}, made.data());
        at = 0;
        q::for_each_rule<R>([&](const auto& rule) {
            const std::size_t k = at++;
            const std::uint64_t bit = std::uint64_t{1} << k;
            if (!is_own_rule<R>(rule.position) || !(tail->pending & bit) || !made[k]) return;
            tail->pending &= ~bit;
            Py_XSETREF(slots[k], made[k]);
            made[k] = nullptr;
        });
        tail->pending &= ~(std::uint64_t{1} << i);
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// The largest message position and the largest contract index that R's
// rules read (-1 when none).
template <class R>
constexpr int last_position() {
    int last = -1;
    q::for_each_rule<R>([&](const auto& rule) {
        if (rule.position > last) last = rule.position;
    });
    return last;
}
template <class R>
constexpr int last_contract_index() {
    int last = -1;
    q::for_each_rule<R>([&](const auto& rule) {
        if (q::is_contract(rule.position) && static_cast<int>(q::contract_index(rule.position)) > last)
            last = static_cast<int>(q::contract_index(rule.position));
    });
    return last;
}

// Field I of a lazy record of kind R from `src` (defer_record): made now
// into made[I], or its bit returned when it waits. The rule is known when
// compiling, so each field is straight-line code; `Checked` reads the texts
// through the checked accessors (a message that may be short).
template <class R, std::size_t I, bool Checked, std::uint64_t Skip, class Source>
[[gnu::always_inline]] inline std::uint64_t defer_field(const Source& src, bool ascii, PyObject** made) {
    constexpr auto& rule = std::get<I>(q::RecordLayout<R>::fields);
    constexpr std::uint64_t bit = std::uint64_t{1} << I;
    std::string_view s;
    if constexpr ((Skip & bit) != 0) {
        return 0;  // checked already
    } else if constexpr (rule.position >= 0) {
        constexpr auto at = static_cast<std::size_t>(rule.position);
        if constexpr (Checked) s = src.field(at);
        else s = src.template field_unchecked<(last_contract_index<R>() >= 0)>(at);
    } else if constexpr (q::is_contract(rule.position)) {
        constexpr std::size_t at = q::contract_index(rule.position);
        if constexpr (Checked) s = src.contract_field(at);
        else s = src.contract_unchecked(at);
    } else {
        return 0;
    }
    if (can_wait_validated<Source::Texts::kCodec, Source::kPadded>(rule, s, ascii)) return bit;
    made[I] = src.convert(rule.conv, s);
    if (!made[I]) throw nb::python_error();
    return 0;
}

template <class R, bool Checked, std::uint64_t Skip = 0, class Source, std::size_t... I>
inline std::uint64_t defer_fields(const Source& src, bool ascii, PyObject** made, std::index_sequence<I...>) {
    std::uint64_t pending = 0;
    ((pending |= defer_field<R, I, Checked, Skip>(src, ascii, made)), ...);  // in the rules' order
    return pending;
}

// The longest run of R's fields (two at least) that are seldom-read strict
// numbers from consecutive message positions, as the book levels of a
// quote: they all wait when they all have the plain shapes, which one pass
// over their bytes tells (util::decimal::plain_run).
struct NumberRun {
    std::size_t first = 0, count = 0;  // fields
    int position = 0;                  // of the first
    std::uint64_t reals = 0;           // bit j: field first + j is a real (else an integer)

    constexpr std::uint64_t bits() const { return count ? ((count == 64 ? ~0ULL : (1ULL << count) - 1) << first) : 0; }
};

template <class R>
constexpr NumberRun number_run() {
    NumberRun best, run;
    std::size_t i = 0;
    q::for_each_rule<R>([&](const auto& rule) {
        const bool number = !rule.often && rule.position >= 0 &&
                            (rule.conv == q::Conv::real || rule.conv == q::Conv::whole);
        if (!number) {
            run = {};
        } else if (run.count && rule.position == run.position + static_cast<int>(run.count)) {
            if (rule.conv == q::Conv::real) run.reals |= std::uint64_t{1} << run.count;
            ++run.count;
        } else {
            run = {i, 1, rule.position, rule.conv == q::Conv::real ? 1u : 0u};
        }
        if (run.count > best.count) best = run;
        ++i;
    });
    return best.count >= 2 ? best : NumberRun{};
}

template <class S>
concept RunSource = requires(const S& src) { src.template plain_run<2, 0>(std::size_t{0}); };

// defer_fields over a message that holds every position R reads, with R's
// number run checked in one pass where the source can (the kept texts of a
// cut): when every field of it has its plain shape, they all wait at once;
// else each is checked in its turn, so a failure is the same.
template <class R, class Source, std::size_t... I>
inline std::uint64_t defer_whole_fields(const Source& src, bool ascii, PyObject** made,
                                        std::index_sequence<I...> all) {
    constexpr NumberRun run = number_run<R>();
    if constexpr (run.count != 0 && RunSource<Source>) {
        if (src.template plain_run<run.count, run.reals>(static_cast<std::size_t>(run.position)))
            return defer_fields<R, false, run.bits()>(src, ascii, made, all) | run.bits();
    }
    return defer_fields<R, false>(src, ascii, made, all);
}

// The bits of R's own fields (made together when first read).
template <class R, std::size_t... I>
constexpr std::uint64_t own_bits(std::index_sequence<I...>) {
    return ((is_own_rule<R>(std::get<I>(q::RecordLayout<R>::fields).position) ? std::uint64_t{1} << I : 0) | ...);
}

// Fills a lazy record of kind R from `src`: every failure of fill_record
// comes here too, in the same order, before a value of the record is
// touched; the record keeps the message's texts, and the fields that can
// wait are made from them when first read (see can_wait). A message that
// holds every position R reads is read without a check per field; a shorter
// one takes the checked reads, which fail at the first missing position.
template <class R, class Source>
void defer_record(const Source& src, PyObject* self, LazyTail& tail) {
    constexpr std::size_t N = q::field_count<R>;
    constexpr auto all = std::make_index_sequence<N>{};
    std::array<PyObject*, N> made{};
    struct Drop {  // what was made, when the record fails
        std::array<PyObject*, N>& m;
        bool armed = true;
        ~Drop() {
            if (armed)
                for (PyObject*& p : m) Py_XDECREF(p);
        }
    } drop{made};
    const bool ascii = src.keep_in(tail);
    constexpr int last = last_position<R>(), last_contract = last_contract_index<R>();
    const bool whole = static_cast<long long>(src.size()) > last &&
                       static_cast<long long>(src.contract_size()) > last_contract;
    std::uint64_t pending = whole ? defer_whole_fields<R>(src, ascii, made.data(), all)
                                  : defer_fields<R, true>(src, ascii, made.data(), all);
    if constexpr (OwnFieldsCheck<R>) {
        OwnFields<R>::check(src);
        pending |= own_bits<R>(all);
    } else {
        OwnFields<R>::fill(src, made.data());
    }
    PyObject** slots = record_raw_slots(self);
    // A field that waited in the record's last filling and waits again has
    // an empty slot that stays empty: only the others are touched.
    constexpr std::uint64_t kAll = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
    const std::uint64_t touched = kAll & ~(tail.pending & pending);
    tail.pending = 0;
    drop.armed = false;  // each made value goes into its slot
    for (std::uint64_t t = touched; t; t &= t - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(t));
        PyObject* old = slots[i];
        slots[i] = made[i];
        Py_XDECREF(old);
    }
    tail.pending = pending;
    tail.settle = settle_field<R, typename Source::Texts>;
}

// ---- the builder ------------------------------------------------------------

// `spare`, when given, may hold a record that the decoder made earlier and
// that nobody else holds any more (see RecordSpare); one of R's type is
// refilled in place of a new one. Its old values go as the new ones come.
// Records of message texts are lazy (defer_record); records of Python
// values are filled at once.
// A record of kind R to fill: the one `spare` holds when nobody else holds
// it, else a new one (every slot null).
template <class R>
nb::object record_to_fill(PyObject** spare) {
    PyTypeObject* type = record_type<R>();
    if (spare && *spare && Py_TYPE(*spare) == type && Py_REFCNT(*spare) == 1) {
        nb::object self = nb::steal(*spare);
        *spare = nullptr;
        return self;
    }
    nb::object self = nb::steal(type->tp_alloc(type, 0));
    if (!self.is_valid()) throw nb::python_error();
    return self;
}

template <class R, class Source>
nb::object direct_record(const Source& src, PyObject** spare = nullptr) {
    nb::object self = record_to_fill<R>(spare);
    if constexpr (is_text_source<Source> && q::field_count<R> <= 64) {
        if (LazyTail* tail = lazy_tail(self.ptr())) {
            defer_record<R>(src, self.ptr(), *tail);
            return self;
        }
    }
    fill_record<R>(src, record_slots(self.ptr()));
    return self;
}

// The record of kind R from the text of one message item, cut at every
// `sep` into its fields (the stream decoders' path): one pass over the
// item's bytes keeps them in the record and finds its fields, without a
// list of fields in between.
// `contract`: the package's contract, for the records that carry one.
template <class R, TextCodec Codec = TextCodec::utf8>
nb::object direct_record_cut(std::string_view text, char sep, TextCache* cache, PyObject** spare,
                             const KeptTexts::Contract* contract) {
    nb::object self = record_to_fill<R>(spare);
    if constexpr (q::field_count<R> <= 64) {
        if (LazyTail* tail = lazy_tail(self.ptr())) {
            const bool ascii = KeptTexts::cut(*tail, text, sep, contract);
            defer_record<R>(KeptFields<Codec>{static_cast<const KeptTexts*>(tail->data), cache, ascii, sep},
                            self.ptr(), *tail);
            return self;
        }
    }
    std::vector<std::string_view> fields, contract_fields;
    q::split_fields(text, sep, fields);
    if (contract) contract->fields(contract_fields);
    fill_record<R>(TextFieldsIn<Codec>{fields, contract_fields, cache}, record_slots(self.ptr()));
    return self;
}

// The same for an item without a contract (a table of these is a table of
// plain function pointers).
template <class R, TextCodec Codec = TextCodec::utf8>
nb::object direct_record_cut(std::string_view text, char sep, TextCache* cache, PyObject** spare) {
    return direct_record_cut<R, Codec>(text, sep, cache, spare, nullptr);
}

// The record of kind R from the UTF-8 fields of one message item.
template <class R>
nb::object direct_record(q::Fields fields, TextCache* cache = nullptr, PyObject** spare = nullptr) {
    return direct_record<R, TextFields>(TextFields{fields, {}, cache}, spare);
}

// ---- the constructors ---------------------------------------------------------

inline bool require_list(PyObject* data) {
    if (PyList_CheckExact(data)) return true;
    set_arg_type_error("data", "list", data);
    return false;
}

// `Record(data)`: the record from the list of texts of one message.
template <class R>
int init_from_list(PyObject* self, PyObject* args, PyObject* kwds) {
    static const std::string format = std::string("O:") + q::RecordLayout<R>::name;
    static const char* keywords[] = {"data", nullptr};
    PyObject* data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format.c_str(), const_cast<char**>(keywords), &data)) return -1;
    if (!require_list(data)) return -1;
    try {
        fill_record<R>(ListFields{data}, record_slots(self));
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// `Record(contract, data)`: a foreign tick record from its contract (any
// object with the contract's attributes) and the list of texts of its item.
template <class R>
int init_from_contract(PyObject* self, PyObject* args, PyObject* kwds) {
    static const std::string format = std::string("OO:") + q::RecordLayout<R>::name;
    static const char* keywords[] = {"contract", "data", nullptr};
    PyObject *contract = nullptr, *data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format.c_str(), const_cast<char**>(keywords), &contract, &data))
        return -1;
    if (!require_list(data)) return -1;
    try {
        fill_record<R>(ListFields{data, contract}, record_slots(self));
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// Records a decoder handed to its callbacks, kept (two per kind) so that one
// the caller has let go of is refilled for the next record of its kind
// instead of being freed and made anew. A record is refilled only when the
// decoder's reference is the only one left: nobody can see it again (records
// have no __dict__ and take no weak references), so a record the caller
// keeps never changes. Two per kind, because a caller that keeps the last
// record lets go of each one only when the next one comes. GIL held for every
// use.
template <std::size_t N>
class RecordSpare {
public:
    RecordSpare() = default;
    RecordSpare(const RecordSpare&) = delete;
    RecordSpare& operator=(const RecordSpare&) = delete;
    ~RecordSpare() { clear(); }

    // A slot for direct_record: a record of this kind that nobody else holds,
    // or none.
    PyObject** slot(std::size_t kind) {
        for (PyObject*& p : kept_[kind])
            if (p && Py_REFCNT(p) == 1) return &p;
        return &none_;
    }
    // After the callback: keeps `record`, in a free place or in place of the
    // one kept longer.
    void offer(std::size_t kind, nb::object& record) {
        auto& k = kept_[kind];
        for (PyObject*& p : k)
            if (!p) {
                p = record.release().ptr();
                return;
            }
        const std::size_t older = next_[kind];
        next_[kind] = static_cast<std::uint8_t>(older ^ 1);
        Py_XSETREF(k[older], record.release().ptr());
    }
    void clear() {
        for (auto& k : kept_)
            for (PyObject*& p : k) Py_CLEAR(p);
        Py_CLEAR(none_);
    }

private:
    std::array<std::array<PyObject*, 2>, N> kept_{};
    std::array<std::uint8_t, N> next_{};
    PyObject* none_ = nullptr;  // always null: direct_record takes nothing from it
};

}  // namespace varnex::bind::quote
