// varnex.core.crypto: aes256_encrypt, the identity encryption of the
// broker's web API. The default key text is the deployment's setting
// VARNEX_AES_KEY, read once when this module loads.
#include <nanobind/nanobind.h>

#include "bind/certkit/convert.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/kwparse.h"
#include "core/crypto/aes.h"

namespace nb = nanobind;
namespace crypto = varnex::crypto;
using namespace varnex::bind;
using namespace varnex::bind::crypto_conv;

namespace {

// Encrypts a text with AES-256 for Python callers and returns the hex text. The entry function
// wraps the raw argument tuple and dict, calls aes256_encrypt, and reports failures as Python
// exceptions. The key comes from the caller or, when the argument is left out, from the default
// that the core supplies; with neither, the call raises RuntimeError. Module setup also publishes
// that default as _DEFAULT_AES_KEY, or None if there is none.
nb::object aes256_encrypt(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[2];
    bind_params("aes256_encrypt", args, kwargs, {"plaintext", "crypto_key"}, 1, v);
    require_str(v[0], "plaintext");
    if (v[1].ptr()) require_str(v[1], "crypto_key");

    std::string key;
    if (v[1].ptr()) {
        Encoded k = encode_secret(v[1]);
        if (!k.ok) k.raise_error();
        key = std::move(k.bytes);
    } else {
        const auto& dflt = crypto::default_aes_key();
        if (!dflt) {
            PyErr_SetString(PyExc_RuntimeError, crypto::default_aes_key_problem().c_str());
            throw nb::python_error();
        }
        key = *dflt;
    }
    Encoded text = encode(v[0]);
    std::string out;
    try {
        out = crypto::aes256_encrypt_hex(text.input(), key);
    } catch (const crypto::BadAesKey& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
        throw nb::python_error();
    } catch (const crypto::Raised& r) {
        raise_python(r, {{"plaintext", &text}});
    }
    return py_str(out);
}

// The interpreter calls this directly through the method table, so no C++ exception may leave it.
// Each handler sets a Python error, and the null return signals it.
PyObject* aes256_encrypt_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    try {
        nb::args a = nb::borrow<nb::args>(args);
        // The interpreter passes a null kwargs when the call has no keyword arguments.
        nb::kwargs k = kwargs ? nb::borrow<nb::kwargs>(kwargs) : nb::kwargs();
        return aes256_encrypt(a, k).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// A plain builtin function, so that its documentation text is exactly its own.
PyMethodDef kAes256Encrypt = {"aes256_encrypt", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&aes256_encrypt_entry)),
                              METH_VARARGS | METH_KEYWORDS,
                              "Encrypt text using the AES format expected by DOLMAR services."};

}  // namespace

NB_MODULE(crypto, m) {
    const auto& key = crypto::default_aes_key();
    m.attr("_DEFAULT_AES_KEY") = key ? nb::object(nb::str(key->data(), key->size())) : nb::none();
    // The function object keeps a pointer to kAes256Encrypt, which must therefore have static
    // lifetime. The last argument becomes the function's __module__.
    PyObject* fn = PyCFunction_NewEx(&kAes256Encrypt, nullptr, m.attr("__name__").ptr());
    if (!fn) throw nb::python_error();
    m.attr("aes256_encrypt") = nb::steal(fn);
}
