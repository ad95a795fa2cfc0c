// Quote records on the Python side.
//
// The record modules (varnex.quote.hometicks, abroadticks, equityticks) make
// one record type per record kind of the core (core/quote/*.h) from its field
// layout, and give each the Python constructor that builds it from a list of
// texts. The stream decoders build the same records without any Python-level
// call:
//
//     std::vector<std::string_view> fields;
//     varnex::quote::split_fields(detail, '@', fields);
//     nb::object rec = tick_record<varnex::quote::DTickDataTrade>(fields);
//
// `tick_record` throws the core's MissingField (std::out_of_range) or
// BadNumber (std::invalid_argument) when the message does not make a record,
// and nb::python_error when Python fails (memory, text that is no UTF-8).
// Everything here runs with the GIL held.
#pragma once

#include <nanobind/nanobind.h>

#include "bind/support/args.h"
#include "bind/support/record.h"
#include "core/quote/ticks.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>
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
template <class T>
PyObject* py_value(const std::vector<T>& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* v = py_value(items[i]);
        if (!v) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    }
    return list;
}

// ---- record types -----------------------------------------------------------

// The record type `module.name` with `fields` slots, imported by name; a new
// reference that the caller keeps for good. Throws when the module does not
// hold such a record type.
inline PyObject* load_record_type(const char* module, const char* name, size_t fields) {
    nb::object type = nb::module_::import_(module).attr(name);
    auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
    const std::string full = std::string(module) + "." + name;
    if (!PyType_Check(type.ptr()) || tp->tp_itemsize != 0 ||
        tp->tp_basicsize != static_cast<Py_ssize_t>(sizeof(PyObject) + fields * sizeof(PyObject*)) ||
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

// ---- records from core structs (the fast path) --------------------------------

// A new record of `type` (made from R's layout) holding the values of `r`.
template <class R>
nb::object record_from(PyTypeObject* type, const R& r) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) throw nb::python_error();
    PyObject** slots = record_slots(self);
    size_t i = 0;
    bool ok = true;
    q::for_each_rule<R>([&](const auto& rule) {
        if (!ok) return;
        PyObject* v = py_value(r.*rule.member);
        ok = v != nullptr;
        slots[i++] = v;
    });
    if (!ok) {
        Py_DECREF(self);
        throw nb::python_error();
    }
    return nb::steal(self);
}

template <class R>
nb::object new_tick_record(const R& r) {
    return record_from(record_type<R>(), r);
}

// The record of kind R from the fields of one message.
template <class R>
nb::object tick_record(q::Fields fields) {
    return new_tick_record(q::build<R>(fields));
}

// A foreign tick record from its contract and the fields of its item.
template <class R, class Contract>
nb::object tick_record(const Contract& contract, q::Fields fields) {
    return new_tick_record(q::build<R>(contract, fields));
}

// ---- records from Python lists (the constructors) ----------------------------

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

// Item `position` of `list` converted by `conv`; IndexError when missing.
inline PyObject* py_field(PyObject* list, size_t position, q::Conv conv) {
    const auto size = static_cast<size_t>(PyList_GET_SIZE(list));
    if (position >= size) {
        PyErr_SetString(PyExc_IndexError, q::MissingField(position, size).what());
        return nullptr;
    }
    PyObject* item = Py_NewRef(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(position)));
    PyObject* v = py_convert(conv, item);
    Py_DECREF(item);
    return v;
}

// The fields of R that the generic rules do not fill; specialised by the
// record kinds that have some (the detail lists of a domestic trade).
template <class R>
struct PyOwnFields {
    static int fill(PyObject* /*data*/, PyObject** /*slots*/) { return 0; }
};

// Fills every slot of `self` from the rules of R: message positions from the
// list `data`, contract fields from the attributes of `contract`.
template <class R>
int fill_from_python(PyObject* self, PyObject* contract, PyObject* data) {
    PyObject** slots = record_slots(self);
    size_t i = 0;
    int rc = 0;
    q::for_each_rule<R>([&](const auto& rule) {
        const size_t at = i++;
        if (rc != 0) return;
        PyObject* v;
        if (rule.position == q::kContract) {
            PyObject* attr = PyObject_GetAttrString(contract, rule.name);
            v = attr ? py_convert(rule.conv, attr) : nullptr;
            Py_XDECREF(attr);
        } else if (rule.position >= 0) {
            v = py_field(data, static_cast<size_t>(rule.position), rule.conv);
        } else {
            return;
        }
        if (!v) {
            rc = -1;
            return;
        }
        Py_XSETREF(slots[at], v);
    });
    if (rc != 0) return rc;
    return PyOwnFields<R>::fill(data, slots);
}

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
        return fill_from_python<R>(self, nullptr, data);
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
        return fill_from_python<R>(self, contract, data);
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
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
        spec.fields.push_back(f);
    });
    spec.custom_init = init;
    spec.init_signature = signature;
    return spec;
}

// A result record: `ok`, `error` and `data`, all required, by position or name.
inline RecordSpec response_spec(const char* module, const char* name, const char* doc) {
    return RecordSpec{module, name, doc, {{"ok"}, {"error"}, {"data"}}, RecordInit::Fields};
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
    return response_spec(module, "BarDataResponse", "K線資料回覆物件");
}

}  // namespace varnex::bind::quote
