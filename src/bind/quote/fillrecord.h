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

#include <cstddef>

namespace varnex::bind::quote {

// The fields of R that no message position gives; specialised by the record
// kinds that have some.
template <class R>
struct OwnFields {
    template <class Source>
    static void fill(const Source&, PyObject**) {}
};

namespace detail {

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
        const std::size_t size = src.size();
        q::TradeDetails(size, size >= 12 ? src.count(9) : 0).require_prices();
    }

    template <class Source>
    static void fill(const Source& src, PyObject** slots) {
        const std::size_t size = src.size();
        const q::TradeDetails details(size, size >= 12 ? src.count(9) : 0);
        const std::size_t prices = details.readable();
        const std::size_t quantities = details.quantities(prices);
        nb::object p = nb::steal(detail::slot_list(Source::kReuseLists ? slots[8] : nullptr, prices));
        if (!p.is_valid()) throw nb::python_error();
        nb::object qs = nb::steal(detail::slot_list(Source::kReuseLists ? slots[9] : nullptr, quantities));
        if (!qs.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < prices; ++i) {
            PyObject* v = src.value(q::Conv::price, q::TradeDetails::price_position(i));
            if (!v) throw nb::python_error();
            detail::put_item(p.ptr(), i, v);
            if (i < quantities) {
                v = src.value(q::Conv::count, q::TradeDetails::quantity_position(i));
                if (!v) throw nb::python_error();
                detail::put_item(qs.ptr(), i, v);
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

}  // namespace varnex::bind::quote
