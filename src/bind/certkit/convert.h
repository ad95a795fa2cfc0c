// Conversions shared by the crypto modules: text arguments into the core's
// Input (bytes owned here, so the core can run without the GIL), the core's
// Raised failures into the interpreter's exceptions.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "core/crypto/input.h"

namespace varnex::bind::crypto_conv {

namespace nb = nanobind;
namespace crypto = varnex::crypto;

// The bytes of a text argument, or the encoding error it gave (kept to be
// raised later, when the operation gets to the step that encodes it).
struct Encoded {
    std::string bytes;
    bool ok = true;
    nb::object error_type, error_value, error_tb;

    crypto::Input input() const { return ok ? crypto::Input(bytes) : crypto::Input::unencodable(); }

    [[noreturn]] void raise_error() {
        PyErr_Restore(error_type.release().ptr(), error_value.release().ptr(), error_tb.release().ptr());
        throw nb::python_error();
    }
};

enum class Encoding { Utf8, Utf8SurrogatePass, FileSystem };

inline Encoded encode(nb::handle text, Encoding how = Encoding::Utf8) {
    Encoded e;
    PyObject* b = nullptr;
    switch (how) {
        case Encoding::Utf8: b = PyUnicode_AsUTF8String(text.ptr()); break;
        case Encoding::Utf8SurrogatePass: b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"); break;
        case Encoding::FileSystem: b = PyUnicode_EncodeFSDefault(text.ptr()); break;
    }
    if (!b) {
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        e.ok = false;
        e.error_type = nb::steal(t);
        e.error_value = nb::steal(v);
        e.error_tb = nb::steal(tb);
        return e;
    }
    e.bytes.assign(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return e;
}

// As encode(), for a password or key: when the text cannot be encoded, the
// stored error is a UnicodeEncodeError over a masked copy of the text, so
// neither its message nor its text form carries the secret.
inline Encoded encode_secret(nb::handle text) {
    Encoded e = encode(text);
    if (e.ok) return e;
    PyObject* exc = e.error_value.ptr();
    Py_ssize_t start = 0, end = 0, length = PyUnicode_GetLength(text.ptr());
    PyObject* reason = nullptr;
    if (exc && PyErr_GivenExceptionMatches(exc, PyExc_UnicodeEncodeError) &&
        PyUnicodeEncodeError_GetStart(exc, &start) == 0 && PyUnicodeEncodeError_GetEnd(exc, &end) == 0)
        reason = PyUnicodeEncodeError_GetReason(exc);
    PyErr_Clear();
    std::string masked(static_cast<std::size_t>(length < 0 ? 0 : length), '*');
    PyObject* masked_text = PyUnicode_FromStringAndSize(masked.data(), static_cast<Py_ssize_t>(masked.size()));
    PyObject* masked_exc = masked_text && reason ? PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnnO", "utf-8",
                                                                         masked_text, start, end, reason)
                                                 : nullptr;
    Py_XDECREF(masked_text);
    Py_XDECREF(reason);
    if (!masked_exc) {
        PyErr_Clear();
        masked_exc = PyObject_CallFunction(PyExc_ValueError, "s", "the text cannot be encoded as UTF-8");
    }
    e.error_type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(masked_exc)));
    e.error_value = nb::steal(masked_exc);
    e.error_tb = nb::object();
    return e;
}

// Raises a failure of the core as the matching exception; an encoding
// failure re-raises the stored error of the named argument.
[[noreturn]] inline void raise_python(const crypto::Raised& r,
                                      std::initializer_list<std::pair<const char*, Encoded*>> args = {}) {
    using K = crypto::Raised::Kind;
    switch (r.kind) {
        case K::Encoding:
            for (const auto& [name, enc] : args)
                if (r.argument == name && enc && !enc->ok) enc->raise_error();
            PyErr_SetString(PyExc_ValueError, r.what());
            break;
        case K::Base64: {
            nb::object binascii = nb::module_::import_("binascii");
            PyErr_SetString(binascii.attr("Error").ptr(), r.what());
            break;
        }
        case K::Type: PyErr_SetString(PyExc_TypeError, r.what()); break;
        case K::Attribute: PyErr_SetString(PyExc_AttributeError, r.what()); break;
        case K::OS: {
            PyObject* fn = PyUnicode_DecodeFSDefaultAndSize(r.filename.data(), static_cast<Py_ssize_t>(r.filename.size()));
            PyObject* exc = fn ? PyObject_CallFunction(PyExc_OSError, "isO", r.err, r.what(), fn) : nullptr;
            Py_XDECREF(fn);
            if (exc) {
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
                Py_DECREF(exc);
            }
            break;
        }
        case K::Value: PyErr_SetString(PyExc_ValueError, r.what()); break;
    }
    throw nb::python_error();
}

}  // namespace varnex::bind::crypto_conv
