// What the fields of a quote message become in Python: the conversions of
// a field text into the object of its record slot, the cache that lets the
// values a decoder makes at once share their short texts, and the field
// sources of the record builders (directrecord.h) with those conversions:
//
//   TextFields  the text fields of one message item, and the contract item's
//               fields for the records that carry a contract in front
//               (foreign ticks); Cp950Fields the same for a dialect whose
//               bodies are CP950 (the stock quotes). Plain ASCII texts (the
//               usual quote field) become str objects by a copy, without a
//               codec, or are shared through a TextCache.
//   KeptFields  the same fields as a lazy record keeps them.
//   ListFields  the list of Python values given to a record's constructor,
//               and an object with the contract's attributes.
//
// Where the texts come from is the core's (core/quote/itemtexts.h). A
// conversion gives a new reference, or null with an error set when Python
// fails; a missing field throws the core's MissingField. GIL held.
#pragma once

#include "bind/quote/tickrecords.h"
#include "core/quote/itemtexts.h"
#include "core/quote/texttable.h"
#include "core/util/cp950.h"
#include "core/util/decimal.h"

#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varnex::bind::quote {

// (the core's, named here as the quote modules name them)
using q::KeptTexts;
using q::TextCodec;

// The str objects of the last short ASCII texts a decoder made through it, so
// that the values it makes at once share one str per text instead of each
// making its own: the contract values of a foreign stream (its exchanges,
// symbols and months, across contracts), and a contract text that a record
// makes because its contract is not kept. A hit costs a compare of two words
// where a miss costs an allocation now and a free when the value goes. (A
// quote record's own texts do not come here: they wait for their first read,
// or are written over the strs a refilled record holds, which a shared str
// could not be.) The core's short-text table keys them (direct-mapped by a
// hash of the bytes; a miss replaces the entry). str objects are immutable,
// so sharing them changes no record's value. One per decoder; GIL held for
// every use.
class TextCache {
public:
    // A new reference to a str of `s`, which is ASCII (null with an error set
    // when Python fails).
    PyObject* ascii(std::string_view s) {
        if (!Table::keepable(s)) return new_ascii(s);
        const nb::object* kept = table_.get(s, [&] { return nb::steal(new_ascii(s)); });
        return kept ? Py_NewRef(kept->ptr()) : nullptr;
    }

    static PyObject* new_ascii(std::string_view s) {
        PyObject* u = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
        if (u) std::memcpy(PyUnicode_1BYTE_DATA(u), s.data(), s.size());
        return u;
    }

private:
    using Table = q::ShortTextTable<nb::object>;
    Table table_;
};

namespace detail {

// A str of an ASCII field text, through `cache` when there is one.
inline PyObject* py_ascii(std::string_view s, TextCache* cache) {
    return cache ? cache->ascii(s) : TextCache::new_ascii(s);
}

// A str of a UTF-8 field text, through `cache` when there is one (ASCII
// texts only).
inline PyObject* py_text(std::string_view s, TextCache* cache) {
    if (!q::is_ascii(s)) return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    return py_ascii(s, cache);
}

// A UTF-8 field text converted by `conv`.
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

}  // namespace detail

// A field text of a message in `Codec` converted by `conv`, through `cache`
// when there is one.
template <TextCodec Codec>
PyObject* convert_text(q::Conv conv, std::string_view s, TextCache* cache) {
    if constexpr (Codec == TextCodec::cp950) {
        if (PyObject* v; detail::py_plain_number(conv, s, v)) return v;
        if (!q::is_ascii(s)) return detail::py_cp950_value(conv, s);
        if (conv == q::Conv::text) return detail::py_ascii(s, cache);  // (ASCII: checked)
    }
    return detail::py_field_value(conv, s, cache);
}

// ---- field sources ----------------------------------------------------------

// The fields of one message item `Item` (q::TextItem or q::KeptItem) with
// their conversions: the source of direct_record.
template <class Item>
struct FieldsWithValues : Item {
    TextCache* cache = nullptr;
    bool ascii = false;  // known to be ASCII, every text (its body was, or the cut said so)
    // The values of the contract's first fields that its records share
    // (ContractCache), by contract index; null when they are made here.
    PyObject* const* shared = nullptr;

    FieldsWithValues() = default;
    // The views of a message item (and its contract's).
    FieldsWithValues(q::Fields fields, q::Fields contract = {}, TextCache* cache = nullptr, bool ascii = false)
        requires std::same_as<Item, q::TextItem<Item::kCodec>>
        : Item{fields, contract}, cache(cache), ascii(ascii) {}
    FieldsWithValues(const Item& item, TextCache* cache, bool ascii, PyObject* const* shared = nullptr)
        : Item(item), cache(cache), ascii(ascii), shared(shared) {}

    // A record reused by the decoder may keep its detail lists.
    static constexpr bool kReuseLists = true;

    // The conversions of the texts of a kept item's fields (settling a lazy
    // record): the same, read as views.
    using Texts = FieldsWithValues<q::TextItem<Item::kCodec>>;

    PyObject* convert(q::Conv conv, std::string_view s) const { return convert_text<Item::kCodec>(conv, s, cache); }
    PyObject* value(q::Conv conv, std::size_t position) const { return convert(conv, this->field(position)); }
    PyObject* contract_value(q::Conv conv, int position, const char* /*name*/) const {
        return convert(conv, this->contract_field(q::contract_index(position)));
    }
    // Keeps the texts in a lazy record's tail (q::KeptTexts); whether they
    // are all ASCII.
    bool keep_in(LazyTail& tail) const { return Item::keep_in(tail, ascii); }
};

template <TextCodec Codec>
using TextFieldsIn = FieldsWithValues<q::TextItem<Codec>>;
using TextFields = TextFieldsIn<TextCodec::utf8>;
using Cp950Fields = TextFieldsIn<TextCodec::cp950>;
template <TextCodec Codec>
using KeptFields = FieldsWithValues<q::KeptItem<Codec>>;

template <class S>
inline constexpr bool is_text_source = false;
template <class Item>
inline constexpr bool is_text_source<FieldsWithValues<Item>> = true;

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

}  // namespace varnex::bind::quote
