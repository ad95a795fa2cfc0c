// Quote records straight from the fields of a message into their Python slots:
// the stream decoders' hot path.
//
// Same record, same rules and same failures as tick_record<R>
// (tickrecords.h), without the intermediate core struct: each field rule
// converts its message field directly into the object of its slot, and the
// detail lists of a domestic trade are sized before they are filled. Plain
// ASCII texts (the usual quote field) become str objects by a copy, without
// the UTF-8 codec, or are shared through a TextCache.
//
//     nb::object rec = direct_record<varnex::quote::DTickDataTrade>(fields, &text_cache);
//
// Throws the core's MissingField (std::out_of_range) or BadNumber
// (std::invalid_argument) when the message does not make a record, and
// nb::python_error when Python fails. GIL held.
#pragma once

#include "bind/quote/tickrecords.h"
#include "core/quote/hometicks.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// A str of a field text, through `cache` when there is one.
inline PyObject* py_text(std::string_view s, TextCache* cache) {
    if (!is_ascii(s)) return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    return cache ? cache->ascii(s) : TextCache::new_ascii(s);
}

// A field text converted by `conv` (a new reference, or null with an error set).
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

// The fields of R that no message position gives; specialised by the record
// kinds that have some.
template <class R>
struct DirectOwnFields {
    static void fill(q::Fields, PyObject**) {}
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
template <>
struct DirectOwnFields<q::DTickDataTrade> {
    static void fill(q::Fields fields, PyObject** slots) {
        std::size_t prices = 0, quantities = 0;
        const std::size_t size = fields.size();
        if (size >= 12) {
            const q::TradeDetails details(size, q::count_of(fields[9]));
            const auto count = static_cast<std::size_t>(details.count());
            // Every announced price must be there; the first one missing fails.
            if (count > 0 && q::TradeDetails::price_position(count - 1) >= size) {
                const std::size_t first_missing = (size - 10 + 1) / 2;
                throw q::MissingField(q::TradeDetails::price_position(first_missing), size);
            }
            prices = count;
            for (std::size_t i = 0; i < count; ++i) quantities += details.has_quantity(i) ? 1 : 0;
        }
        PyObject* p = slot_list(slots[8], prices);
        if (!p) throw nb::python_error();
        Py_XSETREF(slots[8], p);
        PyObject* qs = slot_list(slots[9], quantities);
        if (!qs) throw nb::python_error();
        Py_XSETREF(slots[9], qs);
        for (std::size_t i = 0; i < prices; ++i) {
            PyObject* v = py_value(q::price_of(fields[q::TradeDetails::price_position(i)]));
            if (!v) throw nb::python_error();
            put_item(p, i, v);
        }
        for (std::size_t i = 0; i < quantities; ++i) {
            PyObject* v = PyLong_FromLongLong(q::count_of(fields[q::TradeDetails::quantity_position(i)]));
            if (!v) throw nb::python_error();
            put_item(qs, i, v);
        }
    }
};

// `spare`, when given, may hold a record that the decoder made earlier and
// that nobody else holds any more (see RecordSpare); one of R's type is
// refilled in place of a new one. Its old values go as the new ones come.
template <class R>
nb::object direct_record(q::Fields fields, TextCache* cache = nullptr, PyObject** spare = nullptr) {
    PyTypeObject* type = record_type<R>();
    nb::object self;
    if (spare && *spare && Py_TYPE(*spare) == type && Py_REFCNT(*spare) == 1) {
        self = nb::steal(*spare);
        *spare = nullptr;
    } else {
        self = nb::steal(type->tp_alloc(type, 0));  // every slot null
        if (!self.is_valid()) throw nb::python_error();
    }
    PyObject** slots = record_slots(self.ptr());
    std::size_t at = 0;
    q::for_each_rule<R>([&](const auto& rule) {
        const std::size_t i = at++;
        if (rule.position < 0) return;
        PyObject* v =
            py_field_value(rule.conv, q::field_at(fields, static_cast<std::size_t>(rule.position)), cache);
        if (!v) throw nb::python_error();
        Py_XSETREF(slots[i], v);
    });
    DirectOwnFields<R>::fill(fields, slots);
    return self;
}

// Records a decoder handed to a callback and got back unshared: when the
// callback returns and the decoder's reference is the only one left, nobody
// can see the record again, so it is kept (one per kind) and refilled for the
// next record of its kind instead of being freed and made anew. A record the
// caller keeps is never kept here. Records have no __dict__ and take no weak
// references, so an unshared one is truly unreachable. GIL held for every use.
template <std::size_t N>
class RecordSpare {
public:
    RecordSpare() = default;
    RecordSpare(const RecordSpare&) = delete;
    RecordSpare& operator=(const RecordSpare&) = delete;
    ~RecordSpare() { clear(); }

    PyObject** slot(std::size_t kind) { return &spare_[kind]; }
    // After the callback: keeps `record` when the decoder's reference is its only one.
    void offer(std::size_t kind, nb::object& record) {
        if (Py_REFCNT(record.ptr()) == 1) Py_XSETREF(spare_[kind], record.release().ptr());
    }
    void clear() {
        for (PyObject*& p : spare_) Py_CLEAR(p);
    }

private:
    std::array<PyObject*, N> spare_{};
};

}  // namespace varnex::bind::quote
