/*
 * Reads Python arguments into C++ strings for the order-message bindings, makes one module's names
 * available in another, and maps three order exceptions to Python ones. The readers check the type
 * first and then copy the content out by length, so the results remain usable once the GIL is
 * given up or the Python object is gone.
 */
#include "bind/support/io/orderio.h"

#include <nanobind/stl/string.h>

#include "core/order/value.h"

namespace varnex::bind {

nb::bytes to_bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }

nb::object py_text(const std::string& s) { return to_python(order::Value::text(s)); }

std::string bytes_arg(nb::handle h, const char* name) {
    require_bytes(h, name);
    char* p = nullptr;
    Py_ssize_t n = 0;
    // Asking for the length lets zero bytes inside the value through; without it they would raise
    // ValueError.
    if (PyBytes_AsStringAndSize(h.ptr(), &p, &n) != 0) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

std::string text_arg(nb::handle h, const char* name) {
    require_str(h, name);
    Py_ssize_t n = 0;
    // The pointer belongs to the str object, hence the copy below. It is null for text with lone
    // surrogates, with the error already pending.
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

std::vector<std::string> message_items(nb::handle data) {
    // The exact check refuses subclasses of list too.
    if (!PyList_CheckExact(data.ptr())) raise_arg_type_error("data", "list", data);
    const Py_ssize_t n = PyList_GET_SIZE(data.ptr());
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(data.ptr(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "item %zd of 'data' is %.200s, not text", i, Py_TYPE(item)->tp_name);
            throw nb::python_error();
        }
        Py_ssize_t len = 0;
        const char* p = PyUnicode_AsUTF8AndSize(item, &len);
        if (!p) throw nb::python_error();
        items.emplace_back(p, static_cast<std::size_t>(len));
    }
    return items;
}

void reexport(nb::module_& m, const char* module) {
    nb::module_ src = nb::module_::import_(module);
    nb::object names =
        nb::hasattr(src, "__all__") ? nb::getattr(src, "__all__") : nb::steal(PyObject_Dir(src.ptr()));
    for (nb::handle name : names) {
        const std::string n = nb::cast<std::string>(name);
        // A leading underscore excludes a name even if __all__ lists it. Names already in m stay,
        // so the earlier of two reexport calls wins.
        if (n.empty() || n[0] == '_' || nb::hasattr(m, n.c_str())) continue;
        nb::setattr(m, name, nb::getattr(src, name));
    }
}

namespace {
// An exception that matches no catch leaves this function, and nanobind tries its next translator.
void translate(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const order::MissingKey& e) {
        nb::object key = py_text(e.key);
        PyErr_SetObject(PyExc_KeyError, key.ptr());
    } catch (const order::FieldTypeError& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const order::FieldValueError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    }
}
}  // namespace

void register_order_error_translator() { nb::register_exception_translator(translate); }

}  // namespace varnex::bind
