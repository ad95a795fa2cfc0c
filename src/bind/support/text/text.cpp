/*
 * Views a Python str as UTF-8, borrowing the str's cached form where strict encoding works and
 * otherwise encoding it into a new bytes object.
 */
#include "bind/support/text/text.h"

namespace varnex::bind {

Utf8 utf8_of(nb::handle text) {
    Py_ssize_t n = 0;
    // An empty `keep` means the view points into `text` itself, which must then outlive it.
    if (const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n))
        return {std::string_view(p, static_cast<std::size_t>(n)), nb::object()};
    PyErr_Clear();
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
    if (!b) throw nb::python_error();
    nb::object keep = nb::steal(b);
    return {std::string_view(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b))), keep};
}

}  // namespace varnex::bind
