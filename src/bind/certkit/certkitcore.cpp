// varnex.certkit.certkitcore: the certificate toolkit (Certkitcore), its
// per-thread return code and the module switch test_mode.
#include <nanobind/nanobind.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "bind/certkit/convert.h"
#include "bind/certkit/toolkit_ops.h"
#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/kwparse.h"
#include "core/crypto/certkit.h"

namespace nb = nanobind;
namespace crypto = varnex::crypto;
using namespace varnex::bind;
using namespace varnex::bind::crypto_conv;

namespace {

// Operations that do crypto work turn their arguments into owned bytes or numbers under the GIL,
// run the core with the GIL released, and build the Python result after taking it back. The
// Encoded objects are declared outside the unlocked scope so that their bytes outlive the core
// call. The struct is empty: the state lies in the module, whose test_mode attribute sign reads,
// and in the core, whose last code get_faultnumber returns.
struct Certkitcore {};

PyObject* g_module = nullptr;  // this module, alive for the whole process

// Looks the attribute up on every call, so setting it on the module affects the next sign. This
// needs the GIL, which is why sign reads it before unlocking.
bool test_mode() {
    return truth(nb::getattr(nb::handle(g_module), "test_mode"));
}

// None becomes nullopt. A result of -1 is an error only with an exception pending, so a real -1
// passes through; 2**70 sets overflow without an exception and becomes LLONG_MIN.
std::optional<std::int64_t> key_length_of(const nb::object& v) {
    if (v.is_none()) return std::nullopt;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    // A length far out of range is simply no supported length.
    return overflow ? std::int64_t{LLONG_MIN} : std::int64_t{n};
}

nb::object sign(bool pkcs7, const nb::args& args, const nb::kwargs& kwargs) {
    const SignArgs a = sign_args(pkcs7, args, kwargs);
    // A text that cannot be encoded does not raise here. Its Encoded keeps the error and hands the
    // core an unencodable Input, so the core decides at which step it counts.
    Encoded file = encode(a.file, Encoding::FileSystem);
    Encoded password = encode_secret(a.password);
    Encoded hash = encode(a.hash, Encoding::Utf8SurrogatePass);
    Encoded text = encode(a.text);
    const bool raise_failures = test_mode();
    std::string out;
    try {
        // The release object is destroyed during unwinding, before the handler body runs, so
        // raise_python already holds the GIL again.
        nb::gil_scoped_release unlocked;
        out = pkcs7 ? crypto::sign_pkcs7(file.input(), password.input(), hash.input(), text.input(), a.detached,
                                         raise_failures)
                    : crypto::sign_pkcs1(file.input(), password.input(), hash.input(), text.input(), raise_failures);
    } catch (const crypto::Raised& r) {
        // These names must equal the argument name carried by the exception, or the stored error
        // is not found and a plain ValueError is raised. The hash is not listed: surrogatepass
        // encodes lone surrogates, so they leave no stored error.
        raise_python(r, {{"pfx_file", &file}, {"pfx_password", &password}, {"plaintext", &text}});
    }
    return py_str(out);
}

nb::object parse_cert(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[3];
    parse_cert_args(args, kwargs, v);
    auto given = [&](int i) { return v[i].ptr() && !v[i].is_none(); };
    Encoded file, password, b64;
    std::optional<crypto::Input> file_in, password_in, b64_in;
    // The outer Encoded is assigned before input() is taken, so the bytes do not die with a
    // temporary. A missing or None argument stays nullopt, while an empty text gives an Input of
    // zero bytes.
    if (given(0)) file_in = (file = encode(v[0], Encoding::FileSystem)).input();
    if (given(1)) password_in = (password = encode_secret(v[1])).input();
    if (given(2)) b64_in = (b64 = encode(v[2], Encoding::Utf8SurrogatePass)).input();
    std::optional<crypto::CertInfo> info;
    try {
        nb::gil_scoped_release unlocked;
        info = crypto::parse_cert(file_in, password_in, b64_in);
    } catch (const crypto::Raised& r) {
        raise_python(r);
    }
    nb::dict d;
    if (!info) return d;
    d["subject"] = py_str(info->subject);
    d["issuer"] = py_str(info->issuer);
    // Parsed from decimal text because an X.509 serial number can be up to 20 bytes long, too wide
    // for a 64-bit integer.
    PyObject* serial = PyLong_FromString(info->serial_number.c_str(), nullptr, 10);
    if (!serial) throw nb::python_error();
    d["serial_number"] = nb::steal(serial);
    d["version"] = py_str(info->version);
    d["public_key"] = py_str(info->public_key);
    d["not_valid_before"] = py_str(info->not_valid_before);
    d["not_valid_after"] = py_str(info->not_valid_after);
    d["signature_algorithm"] = py_str(info->signature_algorithm);
    d["signature_hash_algorithm"] = py_str(info->signature_hash_algorithm);
    d["signature"] = py_str(info->signature);
    return d;
}

nb::object generate_key_pair(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[1];
    bind_params("generate_key_pair", args, kwargs, {"key_length"}, 0, v);
    auto length = key_length_of(int_param(v[0], "key_length", true));
    std::string out;
    {
        nb::gil_scoped_release unlocked;
        out = crypto::generate_key_pair(length);
    }
    return py_str(out);
}

nb::object generate_csr(const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[3];
    auto length = key_length_of(generate_csr_args(args, kwargs, v));

    Encoded hash;
    std::optional<crypto::Input> hash_in;
    if (v[1].ptr() && !v[1].is_none()) hash_in = (hash = encode(v[1], Encoding::Utf8SurrogatePass)).input();

    // The subject's entries in the caller's order; keys that are not text
    // cannot name an attribute and are left out here already.
    std::vector<Encoded> values;
    std::vector<std::pair<std::string, int>> keys;  // key, index into values or -1
    if (v[2].ptr() && !v[2].is_none()) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        values.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(v[2].ptr())));
        // PyDict_Next lends its key and value, so the loop keeps only encoded copies and no Python
        // pointer.
        while (PyDict_Next(v[2].ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) continue;
            Encoded k = encode(key, Encoding::Utf8SurrogatePass);
            // For {"CN": "a", 5: "b", "O": 7} the keys become ("CN", 0) and ("O", -1): the key 5
            // is skipped, and O stays without a value.
            int index = -1;
            if (PyUnicode_Check(value)) {
                values.push_back(encode(value));
                index = static_cast<int>(values.size()) - 1;
            }
            keys.emplace_back(std::move(k.bytes), index);
        }
    }
    // Inputs are made in a second pass, once values has stopped growing, so none is taken from an
    // element that might still move.
    std::vector<crypto::SubjectEntry> subject;
    for (auto& [k, index] : keys)
        subject.push_back({k, index < 0 ? std::nullopt : std::optional<crypto::Input>(values[static_cast<std::size_t>(index)].input())});

    std::string out;
    try {
        nb::gil_scoped_release unlocked;
        out = crypto::generate_csr(length, hash_in, subject);
    } catch (const crypto::Raised& r) {
        raise_python(r);
    }
    return py_str(out);
}

// The code belongs to the calling thread, so ask on the thread that ran the operation.
nb::object get_faultnumber(const nb::args& args, const nb::kwargs& kwargs) {
    bind_no_params("get_faultnumber", args, kwargs);
    return nb::int_(crypto::faultnumber());
}

}  // namespace

NB_MODULE(certkitcore, m) {
    g_module = m.ptr();
    // The return codes come from the sibling module, as the package's layout asks.
    m.attr("ErrCode") = nb::module_::import_("varnex.certkit.faultnumber").attr("ErrCode");
    // The attribute must exist before sign runs, since its lookup has no default and would raise
    // AttributeError.
    m.attr("test_mode") = false;
    crypto::ensure_providers();

    auto cls = nb::class_<Certkitcore>(m, "Certkitcore",
                            "The certificate toolkit: PKCS#12 signing, certificate parsing, key pairs and signing "
                            "requests. Failures return an empty result and leave a code for get_faultnumber().");
    def_toolkit_ops<sign, parse_cert, generate_key_pair, generate_csr, get_faultnumber>(cls);
}
