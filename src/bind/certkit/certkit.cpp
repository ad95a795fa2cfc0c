// varnex.certkit.certkit: the facade Certkit. Each operation checks its
// arguments, forwards them by position to the same-named operation of
// Certkitcore (looked up at call time) and checks the result's type.
#include <nanobind/nanobind.h>

#include "bind/certkit/toolkit_ops.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/kwparse.h"

namespace nb = nanobind;
using namespace varnex::bind;

namespace {

// A call from Python lands in one of the free functions below, which def_toolkit_ops receives as
// template arguments. Each parses its arguments with helpers shared with certkitcore, sends them
// through forward and tests the type of what comes back. The struct is empty; the only shared
// state is g_core, which module loading sets before the class is bound.
struct Certkit {};

PyObject* g_core = nullptr;  // the class Certkitcore, alive for the whole process

// PyTuple_SET_ITEM takes over a reference, so each handle is borrowed and then released into its
// slot. A null handle would leave a hole in the tuple, so callers pass arguments that may be
// absent through or_none.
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

// None is accepted beside str, but a subclass of str is refused because the check is for the exact
// type.
nb::object text_result(nb::object r) {
    if (!r.is_none() && !PyUnicode_CheckExact(r.ptr())) unexpected_result("str", r);
    return r;
}

nb::handle or_none(nb::handle h) { return h.ptr() ? h : nb::none(); }

nb::object sign(bool pkcs7, const nb::args& args, const nb::kwargs& kwargs) {
    const SignArgs a = sign_args(pkcs7, args, kwargs);
    // Only the PKCS#7 operation has a detached argument, so its tuple holds five items and the
    // PKCS#1 tuple four.
    if (pkcs7) return text_result(forward(a.name, {a.file, a.password, a.hash, a.text, nb::bool_(a.detached)}));
    return text_result(forward(a.name, {a.file, a.password, a.hash, a.text}));
}

nb::object parse_cert(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[3];
    parse_cert_args(args, kwargs, v);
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
    nb::object length = generate_csr_args(args, kwargs, v);
    return text_result(forward("generate_csr", {length, or_none(v[1]), or_none(v[2])}));
}

nb::object get_faultnumber(const nb::args& args, const nb::kwargs& kwargs) {
    bind_no_params("get_faultnumber", args, kwargs);
    nb::object r = forward("get_faultnumber", {});
    // None and exact ints pass unchanged. Other numbers are converted, so True becomes 1 and 2.7
    // becomes 2, while a str such as "5" fails the number check and raises TypeError before any
    // conversion.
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
    // release() hands over the reference without dropping it, so g_core stays valid after the
    // local object is gone.
    g_core = core.release().ptr();

    auto cls = nb::class_<Certkit>(m, "Certkit",
                        "The certificate toolkit as the rest of the library uses it: the operations of Certkitcore "
                        "with their arguments and results checked.");
    def_toolkit_ops<sign, parse_cert, generate_key_pair, generate_csr, get_faultnumber>(cls);
}
