// Filling a quote record's slots at once, rule by rule in its layout's order
// (core/quote/ticks.h), from a field source (fieldvalues.h): the records of
// Python values (the constructors), and the records of types that are not
// lazy. The record kinds' own fields (OwnFields) are made here for the lazy
// records too (lazyfill.h). Throws the core's MissingField or BadNumber, and
// nb::python_error when Python fails. GIL held.
#pragma once

#include "bind/quote/fieldvalues.h"
#include "bind/quote/tickrecords.h"
#include "core/quote/homelayout.h"
#include "core/util/decimal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace varnex::bind::quote {

// The fields of R that no message position gives; specialised by the record
// kinds that have some.
template <class R>
struct OwnFields {
    template <class Source>
    static void fill(const Source&, PyObject**, PyObject* const*) {}
};

namespace detail {

// What plain_number_value did: nothing (a text of another shape), a new
// object, or the new value written into the object the slot holds.
enum class Plain { no, made, kept };

// The number field text `s` (conversion C, in a buffer padded as the kept
// texts are) when it has the plain shape, read as the conversion reads it:
// into `old`, the value a refilled record holds in the field's slot, when
// nobody else holds that object (a float, or an int of one digit beyond the
// small ints the interpreter shares, that only the record refers to, so no
// one can see it change: the record is spared a free and an allocation;
// Plain::kept, `out` untouched), else into a new object (Plain::made, `out`
// a new reference, or null with an error set when Python fails).
// Plain::no, and nothing made, for a text of another shape.
// `MayEnd`: whether the text may be its frame's last field, which keeps the
// END character (q::without_end); a field with others after it never does.
template <q::Conv C, bool MayEnd = true>
[[gnu::always_inline]] inline Plain plain_number_value(std::string_view s, PyObject* old, PyObject*& out) {
    constexpr bool kEnds = MayEnd && (C == q::Conv::price || C == q::Conv::count);
    const bool alone = old && Py_REFCNT(old) == 1;
    if constexpr (C == q::Conv::real || C == q::Conv::price) {
        double v;
        if (!util::decimal::plain_padded(kEnds ? q::without_end(s) : s, v)) return Plain::no;
        if (alone && PyFloat_CheckExact(old)) {
            reinterpret_cast<PyFloatObject*>(old)->ob_fval = v;
            return Plain::kept;
        }
        out = PyFloat_FromDouble(v);
        return Plain::made;
    } else {
        static_assert(C == q::Conv::whole || C == q::Conv::count);
        std::int64_t v;
        if (!util::decimal::plain_integer_padded(kEnds ? q::without_end(s) : s, v)) return Plain::no;
#if PY_VERSION_HEX < 0x030C0000  // (an int's digits are laid out so up to 3.11)
        static_assert(PyLong_SHIFT == 30);
        if (alone && v > 256 && v < (std::int64_t{1} << PyLong_SHIFT) && PyLong_CheckExact(old) && Py_SIZE(old) == 1) {
            reinterpret_cast<PyLongObject*>(old)->ob_digit[0] = static_cast<digit>(v);
            return Plain::kept;
        }
#endif
        out = PyLong_FromLongLong(v);
        return Plain::made;
    }
}

// Whether the str `old` that a refilled record holds in a field's slot can
// stay there for the ASCII field text `s`: when it already says `s`; or,
// when nobody else holds it (nor the interpreter's table of interned texts,
// which holds its texts uncounted) and it has the length of `s`, written
// over with `s` and its cached hash forgotten, as the interpreter itself
// grows a str that only its maker holds: nobody can see it change, and the
// record is spared a free and an allocation. False, and nothing touched,
// otherwise.
[[gnu::always_inline]] inline bool reused_ascii(std::string_view s, PyObject* old) {
    if (!old || !PyUnicode_CheckExact(old) || !PyUnicode_IS_COMPACT_ASCII(old) ||
        PyUnicode_GET_LENGTH(old) != static_cast<Py_ssize_t>(s.size()))
        return false;
    auto* data = static_cast<char*>(PyUnicode_DATA(old));
    const std::size_t n = s.size();
    // (8 to 16 bytes, the usual id or time: two words that overlap)
    const bool words = n >= 8 && n <= 16;
    std::uint64_t a = 0, b = 0;
    if (words) {
        std::uint64_t x, y;
        std::memcpy(&a, s.data(), 8);
        std::memcpy(&b, s.data() + n - 8, 8);
        std::memcpy(&x, data, 8);
        std::memcpy(&y, data + n - 8, 8);
        if (a == x && b == y) return true;
    } else if (std::memcmp(data, s.data(), n) == 0) {
        return true;
    }
    auto* head = reinterpret_cast<PyASCIIObject*>(old);
#if PY_VERSION_HEX < 0x030C0000
    if (head->wstr) return false;  // (a wide copy of its text, made on request)
#endif
    if (Py_REFCNT(old) != 1 || PyUnicode_CHECK_INTERNED(old)) return false;
    if (words) {
        std::memcpy(data, &a, 8);
        std::memcpy(data + n - 8, &b, 8);
    } else {
        std::memcpy(data, s.data(), n);
    }
    head->hash = -1;
    return true;
}

// A list of `size` items for a record slot: the slot's own list when the
// record is a reused one, nobody else holds that list and its storage has
// room for `size` items (its items are replaced by the caller: those beyond
// `size` go, the ones it lacks are null until then), else a new one. A new
// reference, or null with an error set.
inline PyObject* slot_list(PyObject* current, std::size_t size) {
    const auto n = static_cast<Py_ssize_t>(size);
    if (!current || !PyList_CheckExact(current) || Py_REFCNT(current) != 1) return PyList_New(n);
    auto* list = reinterpret_cast<PyListObject*>(current);
    if (n > list->allocated) return PyList_New(n);
    // (the list's size and storage change as the list's own methods change
    // them: within what it has allocated, no item beyond its size)
    for (Py_ssize_t i = PyList_GET_SIZE(current); i > n; --i) Py_CLEAR(list->ob_item[i - 1]);
    for (Py_ssize_t i = PyList_GET_SIZE(current); i < n; ++i) list->ob_item[i] = nullptr;
    Py_SET_SIZE(list, n);
    return Py_NewRef(current);
}

// The value of number field `position` of `src` by conversion C, written
// into `old` (an item of a reused list) when plain_number_value can.
template <q::Conv C, class Source>
[[gnu::always_inline]] inline PyObject* item_value(const Source& src, std::size_t position, PyObject* old) {
    if constexpr (requires { Source::kPadded; }) {
        if constexpr (Source::kPadded) {
            PyObject* out = nullptr;
            switch (plain_number_value<C>(src.field(position), old, out)) {
                case Plain::kept: return Py_NewRef(old);
                case Plain::made: return out;
                case Plain::no: break;
            }
        }
    }
    return src.value(C, position);
}

// Puts `v` (a new reference) at `i` of a list from slot_list, letting go of
// an item already there.
inline void put_item(PyObject* list, std::size_t i, PyObject* v) {
    PyObject* old = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i));
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    Py_XDECREF(old);
}

}  // namespace detail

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
        q::TradeDetails::of(src).require_prices();
    }

    // Into out[8] and out[9]; `current`: the values the record holds (its
    // lists are reused when nobody else holds them).
    template <class Source>
    static void fill(const Source& src, PyObject** out, PyObject* const* current) {
        const q::TradeDetails details = q::TradeDetails::of(src);
        const std::size_t prices = details.readable();
        const std::size_t quantities = details.quantities(prices);
        nb::object p = nb::steal(detail::slot_list(Source::kReuseLists ? current[8] : nullptr, prices));
        if (!p.is_valid()) throw nb::python_error();
        nb::object qs = nb::steal(detail::slot_list(Source::kReuseLists ? current[9] : nullptr, quantities));
        if (!qs.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < prices; ++i) {
            PyObject* v = detail::item_value<q::Conv::price>(src, q::TradeDetails::price_position(i),
                                                             PyList_GET_ITEM(p.ptr(), static_cast<Py_ssize_t>(i)));
            if (!v) throw nb::python_error();
            detail::put_item(p.ptr(), i, v);
            if (i < quantities) {
                v = detail::item_value<q::Conv::count>(src, q::TradeDetails::quantity_position(i),
                                                       PyList_GET_ITEM(qs.ptr(), static_cast<Py_ssize_t>(i)));
                if (!v) throw nb::python_error();
                detail::put_item(qs.ptr(), i, v);
            }
        }
        details.require_prices();
        Py_XSETREF(out[8], p.release().ptr());
        Py_XSETREF(out[9], qs.release().ptr());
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
    OwnFields<R>::fill(src, slots, slots);
}

}  // namespace varnex::bind::quote
