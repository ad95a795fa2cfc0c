/*
 * Matches a call's positional and keyword arguments to a parameter list and raises TypeError when
 * they do not fit. bind_params fills positions first, then looks up the remaining names, and scans
 * the keywords again only if some were left unmatched. The handles it writes are borrowed, so they
 * are valid only while args and kwargs live. int_param can then convert a bound handle, including
 * the null one an omitted parameter leaves.
 */
#include "bind/support/calls/kwparse.h"

#include <vector>

#include "bind/support/calls/args.h"

namespace varnex::bind {

namespace {

// With min 1 and max 3, 0 found gives "at least 1 positional argument (0 given)" and 4 found gives
// "at most 3 positional arguments (4 given)".
[[noreturn]] void count_error(const char* func, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t found) {
    Py_ssize_t expected = found < min ? min : max;
    const char* qualifier = exact ? "exactly" : (found < min ? "at least" : "at most");
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", func, qualifier,
                 expected, expected == 1 ? "" : "s", found);
    throw nb::python_error();
}

}  // namespace

void bind_params(const char* func, const nb::args& args, const nb::kwargs& kwargs,
                 std::initializer_list<const char*> names, std::size_t required, nb::handle* out) {
    bind_params(func, args, kwargs, std::span<const char* const>(names.begin(), names.size()), required, out);
}

void bind_params(const char* func, const nb::args& args, const nb::kwargs& kwargs,
                 std::span<const char* const> params, std::size_t required, nb::handle* out) {
    const auto max = static_cast<Py_ssize_t>(params.size());
    const auto min = static_cast<Py_ssize_t>(required);
    const bool exact = min == max;
    const Py_ssize_t npos = PyTuple_GET_SIZE(args.ptr());
    // Cleared first so that an omitted optional parameter reads as a null handle; out must have
    // room for every parameter.
    for (std::size_t i = 0; i < params.size(); ++i) out[i] = nb::handle();
    if (npos > max) count_error(func, exact, min, max, npos);
    for (Py_ssize_t i = 0; i < npos; ++i) out[i] = PyTuple_GET_ITEM(args.ptr(), i);

    PyObject* kw = kwargs.ptr();
    Py_ssize_t left = PyDict_GET_SIZE(kw);
    if (left == 0) {
        if (npos < min) count_error(func, exact, min, max, npos);
        return;
    }
    // Parameters not given by position are looked up by name, in order; a
    // missing required one reports how many came before it.
    for (Py_ssize_t i = npos; i < max; ++i) {
        // left counts the keywords not yet matched; once it is zero the lookup is skipped, and
        // only missing required parameters still matter.
        PyObject* v = left > 0 ? PyDict_GetItemString(kw, params[static_cast<std::size_t>(i)]) : nullptr;
        if (v) {
            out[i] = v;
            --left;
        } else if (i < min) {
            // For two required parameters a and b, a call with only b=1 stops at a with i = 0 and
            // reports 0 given.
            count_error(func, exact, min, max, i);
        }
    }
    if (left == 0) return;
    // Keywords left over: either unknown or given twice.
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kw, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", func);
            throw nb::python_error();
        }
        Py_ssize_t index = -1;
        for (Py_ssize_t i = 0; i < max; ++i)
            if (PyUnicode_CompareWithASCIIString(key, params[static_cast<std::size_t>(i)]) == 0) index = i;
        // An index at or past npos was already bound by name above. A lower one repeats a
        // positional argument: for a and an optional b, (1, a=2) gives index 0 with npos 1. An
        // unknown name keeps -1.
        if (index >= npos) continue;
        if (index >= 0)
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", func, key);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, key);
        throw nb::python_error();
    }
}

void bind_no_params(const char* func, const nb::args& args, const nb::kwargs& kwargs) {
    if (PyDict_GET_SIZE(kwargs.ptr()) > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() %s", func, "takes no keyword arguments");
        throw nb::python_error();
    }
    Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
    if (n != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() %s (%zd given)", func, "takes no arguments", n);
        throw nb::python_error();
    }
}

nb::object int_param(nb::handle value, const char* name, bool none_ok) {
    PyObject* v = value.ptr();
    // A null handle counts as None here, which suits the parameters bind_params left unset.
    if (none_ok && (v == nullptr || v == Py_None)) return nb::none();
    if (v && PyLong_CheckExact(v)) return nb::borrow(value);
    if (!v || !PyNumber_Check(v)) raise_arg_type_error(name, "int", v ? value : nb::none());
    // Reached by bools, int subclasses and other numbers: 2.9 becomes 2 and True becomes 1. The
    // result stays a Python int, so no C range limits it.
    PyObject* r = PyNumber_Long(v);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

}  // namespace varnex::bind
