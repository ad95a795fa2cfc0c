// varnex.certkit.certkit: the facade Certkit. Each operation checks its
// arguments, forwards them by position to the same-named operation of
// Certkitcore (looked up at call time) and checks the result's type.
#include <nanobind/nanobind.h>

#include "bind/certkit/toolkit_ops.h"
#include "bind/support/args.h"
#include "bind/support/kwparse.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

struct Certkit {};

PyObject* g_core = nullptr;  // the class Certkitcore, alive for the whole process

nb::object forward(const char* name, std::initializer_list<nb::handle> args) {
    nb::object fn = nb::steal(PyObject_GetAttrString(g_core, name));
    if (!fn.is_valid()) throw nb::python_error();
    nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    if (!tuple.is_valid()) throw nb::python_error();
    Py_ssize_t i = 0;
    for (nb::handle a : args) PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(a).release().ptr());
    PyObject* r = PyObject_Call(fn.ptr(), tuple.ptr(), nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

[[noreturn]] void unexpected_result(const char* expected, nb::handle got) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(got.ptr())->tp_name);
    throw nb::python_error();
}

nb::object text_result(nb::object r) {
    if (!r.is_none() && !PyUnicode_CheckExact(r.ptr())) unexpected_result("str", r);
    return r;
}

nb::handle or_none(nb::handle h) { return h.ptr() ? h : nb::none(); }

nb::object sign(bool pkcs7, const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[5];
    const char* name = pkcs7 ? "sign_pkcs7" : "sign_pkcs1";
    if (pkcs7)
        bind_params(name, args, kwargs, {"pfx_file", "pfx_password", "hash_algorithm", "plaintext", "detached"}, 4, v);
    else
        bind_params(name, args, kwargs, {"pfx_file", "pfx_password", "hash_algorithm", "plaintext"}, 4, v);
    bool detached = false;
    if (pkcs7 && v[4].ptr()) {
        int t = PyObject_IsTrue(v[4].ptr());
        if (t < 0) throw nb::python_error();
        detached = t != 0;
    }
    require_str(v[0], "pfx_file");
    require_str(v[1], "pfx_password");
    require_str(v[2], "hash_algorithm");
    require_str(v[3], "plaintext");
    if (pkcs7) return text_result(forward(name, {v[0], v[1], v[2], v[3], nb::bool_(detached)}));
    return text_result(forward(name, {v[0], v[1], v[2], v[3]}));
}

nb::object parse_cert(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[3];
    bind_params("parse_cert", args, kwargs, {"pfx_file", "pfx_password", "base64_cert"}, 0, v);
    const char* names[] = {"pfx_file", "pfx_password", "base64_cert"};
    for (int i = 0; i < 3; ++i)
        if (v[i].ptr()) require_str(v[i], names[i], true);
    nb::object r = forward("parse_cert", {or_none(v[0]), or_none(v[1]), or_none(v[2])});
    if (!r.is_none() && !PyDict_CheckExact(r.ptr())) unexpected_result("dict", r);
    return r;
}

nb::object generate_key_pair(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[1];
    bind_params("generate_key_pair", args, kwargs, {"key_length"}, 0, v);
    nb::object length = int_param(v[0], "key_length", true);
    return text_result(forward("generate_key_pair", {length}));
}

nb::object generate_csr(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[3];
    bind_params("generate_csr", args, kwargs, {"key_length", "hash_algorithm", "subject"}, 0, v);
    nb::object length = int_param(v[0], "key_length", true);
    if (v[1].ptr()) require_str(v[1], "hash_algorithm", true);
    if (v[2].ptr()) require_dict(v[2], "subject", true);
    return text_result(forward("generate_csr", {length, or_none(v[1]), or_none(v[2])}));
}

nb::object get_faultnumber(const nb::args& args, const nb::kwargs& kwargs) {
    bind_no_params("get_faultnumber", args, kwargs);
    nb::object r = forward("get_faultnumber", {});
    if (r.is_none() || PyLong_CheckExact(r.ptr())) return r;
    if (!PyNumber_Check(r.ptr())) {
        PyErr_Format(PyExc_TypeError, "Expected %.200s, got %.200s", "int", Py_TYPE(r.ptr())->tp_name);
        throw nb::python_error();
    }
    PyObject* n = PyNumber_Long(r.ptr());
    if (!n) throw nb::python_error();
    return nb::steal(n);
}

}  // namespace

NB_MODULE(certkit, m) {
    // Loading fails with the core module's own failure when it cannot load.
    nb::object core = nb::module_::import_("varnex.certkit.certkitcore").attr("Certkitcore");
    m.attr("Certkitcore") = core;
    g_core = core.release().ptr();

    auto cls = nb::class_<Certkit>(m, "Certkit",
                        "The certificate toolkit as the rest of the library uses it: the operations of Certkitcore "
                        "with their arguments and results checked.");
    def_toolkit_ops<sign, parse_cert, generate_key_pair, generate_csr, get_faultnumber>(cls);
}
