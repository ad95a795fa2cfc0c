// Quote records on the Python side.
//
// The record modules (varnex.quote.hometicks, abroadticks, equityticks) make
// one record type per record kind of the core (core/quote/*layout.h) from
// its field layout; the records are built by direct_record and fill_record
// (directrecord.h). Here: the value conversions of the constructors, the
// record types, the record tables and the chart-bar records. Everything here
// runs with the GIL held.
#pragma once

#include <nanobind/nanobind.h>

#include "bind/support/calls/args.h"
#include "bind/support/records/record.h"
#include "bind/support/text/kept.h"
#include "core/quote/ticks.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnex::bind::quote {

namespace nb = nanobind;
namespace q = varnex::quote;

// ---- values -----------------------------------------------------------------

inline PyObject* py_value(q::Text t) {
    return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), nullptr);
}
// A price that was no number is the whole number 0 (shown as 0, not 0.0).
inline PyObject* py_value(const q::Price& p) { return p ? PyFloat_FromDouble(*p) : PyLong_FromLong(0); }
inline PyObject* py_value(q::Count c) { return PyLong_FromLongLong(c); }
inline PyObject* py_value(double d) { return PyFloat_FromDouble(d); }
// ---- record types -----------------------------------------------------------

// The record type `module.name` with `fields` slots, imported by name; a new
// reference that the caller keeps for good. Throws when the module does not
// hold such a record type.
inline PyObject* load_record_type(const char* module, const char* name, size_t fields) {
    nb::object type = nb::module_::import_(module).attr(name);
    auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
    const std::string full = std::string(module) + "." + name;
    if (!PyType_Check(type.ptr()) || tp->tp_itemsize != 0 ||
        tp->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyObject) + fields * sizeof(PyObject*) + sizeof(LazyTail)) ||
        full != tp->tp_name) {
        PyErr_Format(PyExc_TypeError, "%s is not the quote record type of this library", full.c_str());
        throw nb::python_error();
    }
    return type.release().ptr();
}

// The Python type of record kind R, looked up once per extension module.
template <class R>
PyTypeObject* record_type() {
    static PyObject* type = nullptr;  // written with the GIL held
    if (!type) type = load_record_type(q::RecordLayout<R>::module, q::RecordLayout<R>::name, q::field_count<R>);
    return reinterpret_cast<PyTypeObject*>(type);
}

// ---- snapshot answers ---------------------------------------------------------

// The text of a record's slot; none when it holds no str.
inline std::optional<std::string_view> slot_text(PyObject* slot) {
    if (!slot || !PyUnicode_Check(slot)) return std::nullopt;
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(slot, &n);
    if (!u) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(u, static_cast<std::size_t>(n));
}

// The matching rule of a quote client's snapshot answers: whether `entry` is
// a record of `type` whose slot `id_slot` holds the text `productid`, blanks
// around either aside.
inline bool answers_product(nb::handle entry, PyTypeObject* type, std::size_t id_slot, std::string_view productid) {
    if (Py_TYPE(entry.ptr()) != type) return false;
    const std::optional<std::string_view> id = slot_text(record_slots(entry.ptr())[id_slot]);
    if (!id) return false;
    auto trim = [](std::string_view s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos) return std::string_view();
        return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    };
    return trim(*id) == trim(productid);
}

// ---- values of the constructors ------------------------------------------------

// Sets the Python error for a C++ exception caught in a C-level slot.
inline void set_error_from_exception() {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

// UTF-8 of a str; false (no error set) when the text cannot be encoded.
inline bool utf8_of(PyObject* s, std::string_view& out) {
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(s, &n);
    if (!u) {
        PyErr_Clear();  // lone surrogates: no number
        return false;
    }
    out = std::string_view(u, static_cast<size_t>(n));
    return true;
}

// Price: a text by the price rule; anything else is refused.
inline PyObject* py_price(PyObject* item) {
    if (!PyUnicode_Check(item)) {
        PyErr_Format(PyExc_TypeError, "a price must be given as str, not %.200s", Py_TYPE(item)->tp_name);
        return nullptr;
    }
    std::string_view s;
    return py_value(utf8_of(item, s) ? q::price_of(s) : q::Price{});
}

// Count: a text by the count rule; an int unchanged; a float cut toward zero
// (NaN gives 0); anything else is refused.
inline PyObject* py_count(PyObject* item) {
    if (PyUnicode_Check(item)) {
        std::string_view s;
        return py_value(utf8_of(item, s) ? q::count_of(s) : q::Count{0});
    }
    if (PyLong_Check(item)) return Py_NewRef(item);
    if (PyFloat_Check(item)) {
        if (std::isnan(PyFloat_AS_DOUBLE(item))) return PyLong_FromLong(0);
        return PyNumber_Long(item);
    }
    PyErr_Format(PyExc_TypeError, "a count must be given as str or int, not %.200s", Py_TYPE(item)->tp_name);
    return nullptr;
}

// Strict float of a stock record: a text by the decimal rule, anything else
// as float() takes it.
inline PyObject* py_real(PyObject* item) {
    if (!PyUnicode_Check(item)) return PyNumber_Float(item);
    std::string_view s;
    if (!utf8_of(item, s)) {
        PyErr_Format(PyExc_ValueError, "could not convert string to float: %R", item);
        return nullptr;
    }
    if (auto v = q::read_real(s)) return PyFloat_FromDouble(*v);
    PyErr_SetString(PyExc_ValueError, q::bad_real_message(s).c_str());
    return nullptr;
}

// Strict whole number of a stock record: a text by the integer rule,
// anything else as int() takes it.
inline PyObject* py_whole(PyObject* item) {
    if (!PyUnicode_Check(item)) return PyNumber_Long(item);
    std::string_view s;
    if (!utf8_of(item, s)) {
        PyErr_Format(PyExc_ValueError, "invalid literal for int() with base 10: %R", item);
        return nullptr;
    }
    bool too_large = false;
    if (auto v = q::read_whole(s, &too_large)) return PyLong_FromLongLong(*v);
    PyErr_SetString(PyExc_ValueError, q::bad_whole_message(s, too_large).c_str());
    return nullptr;
}

inline PyObject* py_convert(q::Conv conv, PyObject* item) {
    switch (conv) {
        case q::Conv::text: return Py_NewRef(item);
        case q::Conv::price: return py_price(item);
        case q::Conv::count: return py_count(item);
        case q::Conv::real: return py_real(item);
        case q::Conv::whole: return py_whole(item);
    }
    return nullptr;
}

// ---- record specs -----------------------------------------------------------

// The annotation of a field that py_value makes from a member of type T.
template <class T>
constexpr const char* annotation_of() {
    if constexpr (std::is_same_v<T, q::Text>) return "str";
    else if constexpr (std::is_same_v<T, q::Price> || std::is_same_v<T, double>) return "float";
    else if constexpr (std::is_same_v<T, q::Count>) return "int";
    else if constexpr (std::is_same_v<T, std::vector<q::Price>>) return "list[float]";
    else if constexpr (std::is_same_v<T, std::vector<q::Count>>) return "list[int]";
    else return nullptr;
}

// The record table of kind R: its layout's field names and value types, the
// given constructor (`signature` its parameters).
template <class R>
RecordSpec tick_spec(const char* doc, initproc init, const char* signature) {
    RecordSpec spec{q::RecordLayout<R>::module, q::RecordLayout<R>::name, doc, {}, RecordInit::Custom};
    q::for_each_rule<R>([&](const auto& rule) {
        using T = std::remove_cvref_t<decltype(std::declval<const R&>().*rule.member)>;
        FieldSpec f{rule.name};
        f.type = annotation_of<T>();
        // Texts, lists and the numbers callbacks seldom read wait for their
        // first read; the numbers callbacks read often are cheap to make and
        // read fastest as plain members, and so are the values records share.
        f.deferred = q::may_wait(rule);
        spec.fields.push_back(f);
    });
    spec.custom_init = init;
    spec.init_signature = signature;
    spec.lazy = true;
    return spec;
}

// A result record: `ok`, `error` and `data`, all required, by position or
// name. `data` holds the record its name says ("DTickDataTradeResponse": a
// DTickDataTrade) or none, unless `data_type` says otherwise.
inline RecordSpec response_spec(const char* module, const char* name, const char* doc,
                                const char* data_type = nullptr) {
    if (!data_type) {
        const std::string_view n(name);
        data_type = keep_name(std::string(n.substr(0, n.size() - std::string_view("Response").size())) + " | None");
    }
    return RecordSpec{module,
                      name,
                      doc,
                      {{.name = "ok", .type = "bool"}, {.name = "error", .type = "str"}, {.name = "data", .type = data_type}},
                      RecordInit::Fields};
}

// ---- chart bars -------------------------------------------------------------

// `BarData()`: no arguments; four empty texts, four prices 0.0, volume 0.
inline int init_bar_data(PyObject* self, PyObject* args, PyObject* kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "BarData() takes no arguments");
        return -1;
    }
    PyObject** slots = record_slots(self);
    for (int i = 0; i < 9; ++i) {
        PyObject* v = i < 4 ? PyUnicode_FromStringAndSize("", 0) : i < 8 ? PyFloat_FromDouble(0.0) : PyLong_FromLong(0);
        if (!v) return -1;
        Py_XSETREF(slots[i], v);
    }
    return 0;
}

inline RecordSpec bar_data_spec(const char* module) {
    return RecordSpec{module,
                      "BarData",
                      "K線資料物件",
                      {{.name = "productId", .type = "str"},
                       {.name = "productkind", .type = "str"},
                       {.name = "date", .type = "str"},
                       {.name = "time", .type = "str"},
                       {.name = "open", .type = "float"},
                       {.name = "high", .type = "float"},
                       {.name = "low", .type = "float"},
                       {.name = "close", .type = "float"},
                       {.name = "volume", .type = "int"}},
                      RecordInit::Custom,
                      true,
                      init_bar_data,
                      "()"};
}

inline RecordSpec bar_data_response_spec(const char* module) {
    return response_spec(module, "BarDataResponse", "K線資料回覆物件", "list[BarData] | None");
}

}  // namespace varnex::bind::quote
