/*
 * Turns unusable arguments into a TypeError that names the parameter, the expected type and the
 * type received, and turns Python objects into C++ numbers and text. The require checks and
 * to_long share raise_arg_type_error, which sets the interpreter's error and then throws it as
 * nb::python_error. text_of swallows its own failures, so code already handling an error can call
 * it.
 */
#include "bind/support/calls/args.h"

namespace varnex::bind {

void set_arg_type_error(const char* name, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 expected, Py_TYPE(got)->tp_name);
}

void raise_arg_type_error(const char* name, const char* expected, nb::handle got) {
    set_arg_type_error(name, expected, got.ptr());
    throw nb::python_error();
}

void require_str(nb::handle value, const char* name, bool none_ok) {
    if (PyUnicode_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type_error(name, "str", value);
}

void require_dict(nb::handle value, const char* name, bool none_ok) {
    if (PyDict_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type_error(name, "dict", value);
}

void require_bytes(nb::handle value, const char* name, bool none_ok) {
    if (PyBytes_CheckExact(value.ptr()) || (none_ok && value.is_none())) return;
    raise_arg_type_error(name, "bytes", value);
}

long to_long(nb::handle value, const char* name) {
    PyObject* v = value.ptr();
    // PyNumber_Long would parse text, turning "12" into 12, so str and bytes are refused before it
    // is reached.
    if (!PyNumber_Check(v) || PyUnicode_Check(v) || PyBytes_Check(v)) raise_arg_type_error(name, "int", value);
    // PyNumber_Long truncates floats toward zero, as an int parameter does.
    nb::object as_int = nb::steal(PyNumber_Long(v));
    if (!as_int.is_valid()) throw nb::python_error();
    long r = PyLong_AsLong(as_int.ptr());
    // -1 is also a valid result, so only a pending error marks failure, such as the OverflowError
    // for an int that does not fit a long.
    if (r == -1 && PyErr_Occurred()) throw nb::python_error();
    return r;
}

std::string text_of(nb::handle value) {
    PyObject* s = PyObject_Str(value.ptr());
    if (!s) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(s, &n);
    // The bytes belong to s, so they are copied before its reference is dropped.
    std::string out = u ? std::string(u, static_cast<size_t>(n)) : std::string("<unprintable>");
    if (!u) PyErr_Clear();
    Py_DECREF(s);
    return out;
}

std::string fetch_error_text() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // A fetched error may still lack an exception instance; normalizing creates it, so text_of
    // sees the exception itself.
    PyErr_NormalizeException(&type, &value, &tb);
    std::string out = value ? text_of(value) : std::string();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return out;
}

}  // namespace varnex::bind
