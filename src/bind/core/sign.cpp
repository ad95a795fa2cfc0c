// varnex.core.sign: the signer Sign and its result record Sign.SignResponse.
// Sign reaches the toolkit through the facade Certkit of the package
// varnex.certkit, looked up in this module at call time.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bind/support/calls/args.h"
#include "core/crypto/signer.h"

namespace nb = nanobind;
namespace crypto = varnex::crypto;

namespace {

// Signs a text through the Certkit facade and releases the signature only if the certificate's
// subject fits the signing id. Sign.sign obtains the signature, checks the toolkit's return code,
// parses the certificate and compares two subject fields, reporting each outcome in a
// SignResponse. _sign_native fills the same record from the C++ signer instead. Both rely on
// g_response, and the facade path also on g_module, which module setup fills.
struct Sign {};

PyObject* g_module = nullptr;    // this module
PyObject* g_response = nullptr;  // the class Sign.SignResponse

// Reading the name from the module on each call means that a Certkit or Flag replaced there after
// import takes effect at once.
nb::object global(const char* name) {
    PyObject* v = PyObject_GetAttrString(g_module, name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object concat(nb::handle a, nb::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

bool equal(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object str_of(nb::handle v) {
    PyObject* s = PyObject_Str(v.ptr());
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

// Takes the first row whose code equals the argument under Python equality. An unlisted code gives
// the fallback text followed by str(code).
nb::object get_sign_error_msg(nb::handle, nb::handle code) {
    for (const auto& row : crypto::kSignErrorMessages)
        if (equal(code, nb::int_(row.code))) return nb::str(row.message);
    return concat(nb::str(crypto::kSignErrorFallback), str_of(code));
}

nb::object sign(nb::handle self, nb::handle id, nb::handle ori_data, nb::handle cert, nb::handle pincode) {
    // A fresh instance has no attributes of its own: isok False and the empty texts are read from
    // the class until a line below sets them.
    nb::object response = nb::steal(PyObject_CallNoArgs(g_response));
    if (!response.is_valid()) throw nb::python_error();
    nb::object certkit = global("Certkit");
    nb::object hash = global("Flag").attr("KT_ALGOR_SHA256");

    nb::object signature = certkit.attr("sign_pkcs7")(cert, pincode, hash, ori_data);
    // Must come straight after sign_pkcs7 and on the same thread, because the toolkit keeps only
    // the thread's last code and parse_cert below is another operation.
    nb::object code = certkit.attr("get_faultnumber")();
    if (!equal(code, nb::int_(0))) {
        response.attr("errorcode") = code;
        // Called through self, so a subclass that overrides get_sign_error_msg supplies the text.
        nb::object message = self.attr("get_sign_error_msg")(code);
        response.attr("errormsg") =
            concat(concat(concat(nb::str(crypto::kSignFailedPrefix), message), nb::str(" ")), str_of(code));
        return response;
    }

    nb::object info = certkit.attr("parse_cert")(nb::arg("pfx_file") = cert, nb::arg("pfx_password") = pincode);
    // parse_cert reports failure as an empty dict, in which case this lookup raises KeyError and
    // no response is returned.
    PyObject* subject_ptr = PyObject_GetItem(info.ptr(), nb::str("subject").ptr());
    if (!subject_ptr) throw nb::python_error();
    nb::object subject = nb::steal(subject_ptr);
    if (!PyUnicode_Check(subject.ptr())) {
        PyErr_SetString(PyExc_TypeError, "expected string or bytes-like object");
        throw nb::python_error();
    }
    // surrogatepass is used here and in decode, so that lone surrogates survive the way to UTF-8
    // and back.
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(subject.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    // text points into the bytes object, which has to stay alive for as long as the view is used.
    std::string_view text(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));

    auto found = crypto::find_cn_ou(text);
    if (found) {
        auto decode = [](std::string_view s) {
            PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
            if (!o) throw nb::python_error();
            return nb::steal(o);
        };
        // For the id A123456789 the expected name is TWA1234567891. An id that is no str makes the
        // addition raise TypeError.
        nb::object expected = concat(concat(nb::str("TW"), id), nb::str("1"));
        if (equal(decode(found->first), expected) && equal(decode(found->second), nb::str(crypto::kRequiredUnit))) {
            response.attr("isok") = true;
            response.attr("sign_data") = signature;
            return response;
        }
    }
    // Reached when the fields are not found or differ. The signature is withheld and errorcode
    // keeps its empty default, so only isok and errormsg show the refusal.
    response.attr("errormsg") =
        concat(concat(concat(nb::str(crypto::kSubjectMismatchPrefix), str_of(id)), nb::str(" ")), str_of(info));
    return response;
}

// The same signature through the C++ signer that login and the order clients
// call directly, without the facade; for checks that both agree.
nb::object sign_native(const std::string& id, const std::string& ori_data, const std::string& cert,
                       const std::string& pincode) {
    crypto::SignResult r;
    try {
        // The arguments are C++ strings, so signing needs no Python object and other threads can
        // run meanwhile. The lock is taken again as the block is left, also by an exception,
        // before a handler touches Python.
        nb::gil_scoped_release unlocked;
        r = crypto::sign_for_user(id, ori_data, cert, pincode);
    } catch (const crypto::SubjectMissing&) {
        PyErr_SetObject(PyExc_KeyError, nb::str("subject").ptr());
        throw nb::python_error();
    }
    nb::object response = nb::steal(PyObject_CallNoArgs(g_response));
    if (!response.is_valid()) throw nb::python_error();
    response.attr("isok") = r.isok;
    // Without a code the class default, an empty text, remains, just as in Sign.sign.
    if (r.errorcode) response.attr("errorcode") = *r.errorcode;
    response.attr("errormsg") = nb::str(r.errormsg.data(), r.errormsg.size());
    response.attr("sign_data") = nb::str(r.sign_data.data(), r.sign_data.size());
    return response;
}

}  // namespace

NB_MODULE(sign, m) {
    // A borrowed pointer: the module is not kept alive by it.
    g_module = m.ptr();
    nb::object package = nb::module_::import_("varnex.certkit");
    // Tested by hand so that a missing facade raises ImportError, as a Python from-import would,
    // and not AttributeError.
    if (!nb::hasattr(package, "Certkit")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'Certkit' from 'varnex.certkit'");
        throw nb::python_error();
    }
    m.attr("Certkit") = package.attr("Certkit");
    m.attr("Flag") = nb::module_::import_("varnex.certkit.flag").attr("Flag");

    nb::class_<Sign> cls(m, "Sign", "Signs texts for the broker with the user's PKCS#12 certificate.");
    cls.def(nb::init<>())
        .def("sign", &sign, nb::arg("id").none(), nb::arg("ori_data").none(), nb::arg("cert").none(),
             nb::arg("pincode").none(),
             nb::sig("def sign(self, id: str, ori_data: str, cert: str, pincode: str) -> varnex.core.sign.Sign.SignResponse"),
             "PKCS#7 SHA-256 signature of ori_data with the certificate file cert, accepted when the "
             "certificate belongs to the signing id.")
        .def("get_sign_error_msg", &get_sign_error_msg, nb::arg("code").none(),
             nb::sig("def get_sign_error_msg(self, code: int) -> str"), "The message of a toolkit return code.");

    nb::dict ns;
    ns["__module__"] = "varnex.core.sign";
    // type() takes __qualname__ out of the namespace and uses it as the class's qualified name, so
    // the class shows up as nested in Sign.
    ns["__qualname__"] = "Sign.SignResponse";
    ns["__doc__"] = "The result of Sign.sign: isok, errorcode, errormsg and sign_data.";
    ns["isok"] = false;
    ns["errorcode"] = "";
    ns["errormsg"] = "";
    ns["sign_data"] = "";
    nb::object response = nb::module_::import_("builtins").attr("type")("SignResponse", nb::make_tuple(), ns);
    cls.attr("SignResponse") = response;
    // The global takes over this reference, so the record class stays valid even if
    // Sign.SignResponse is later rebound.
    g_response = response.release().ptr();

    m.def("_sign_native", &sign_native, nb::arg("id"), nb::arg("ori_data"), nb::arg("cert"), nb::arg("pincode"),
          "Sign.sign through the C++ signer (crypto/signer.h).");
}
