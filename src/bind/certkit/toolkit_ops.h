// The toolkit's six operations, bound with one set of signatures and texts
// on both classes that offer them (the core and its checking facade).
#pragma once

#include <nanobind/nanobind.h>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/kwparse.h"

namespace varnex::bind {

namespace nb = nanobind;

// The arguments of the operations as both classes take them: bound by name
// or position and type-checked, with the interpreter's error texts. A
// parameter left out is a null handle.
struct SignArgs {
    const char* name;  // "sign_pkcs1" / "sign_pkcs7"
    nb::handle file, password, hash, text;
    bool detached = false;
};

inline SignArgs sign_args(bool pkcs7, const nb::args& args, const nb::kwargs& kwargs) {
    nb::handle v[5];
    SignArgs a{pkcs7 ? "sign_pkcs7" : "sign_pkcs1", {}, {}, {}, {}};
    if (pkcs7)
        bind_params(a.name, args, kwargs, {"pfx_file", "pfx_password", "hash_algorithm", "plaintext", "detached"}, 4,
                    v);
    else
        bind_params(a.name, args, kwargs, {"pfx_file", "pfx_password", "hash_algorithm", "plaintext"}, 4, v);
    if (pkcs7 && v[4].ptr()) {
        a.detached = truth(v[4]);
    }
    require_str(v[0], "pfx_file");
    require_str(v[1], "pfx_password");
    require_str(v[2], "hash_algorithm");
    require_str(v[3], "plaintext");
    a.file = v[0];
    a.password = v[1];
    a.hash = v[2];
    a.text = v[3];
    return a;
}

// parse_cert: pfx_file, pfx_password, base64_cert (each text or None).
inline void parse_cert_args(const nb::args& args, const nb::kwargs& kwargs, nb::handle (&v)[3]) {
    bind_params("parse_cert", args, kwargs, {"pfx_file", "pfx_password", "base64_cert"}, 0, v);
    const char* names[] = {"pfx_file", "pfx_password", "base64_cert"};
    for (int i = 0; i < 3; ++i)
        if (v[i].ptr()) require_str(v[i], names[i], true);
}

// generate_csr: key_length (returned as an int or None), hash_algorithm
// (text or None) and subject (dict or None) in v[1] and v[2].
inline nb::object generate_csr_args(const nb::args& args, const nb::kwargs& kwargs, nb::handle (&v)[3]) {
    bind_params("generate_csr", args, kwargs, {"key_length", "hash_algorithm", "subject"}, 0, v);
    nb::object length = int_param(v[0], "key_length", true);
    if (v[1].ptr()) require_str(v[1], "hash_algorithm", true);
    if (v[2].ptr()) require_dict(v[2], "subject", true);
    return length;
}

using ToolkitSign = nb::object (*)(bool pkcs7, const nb::args&, const nb::kwargs&);
using ToolkitOp = nb::object (*)(const nb::args&, const nb::kwargs&);

template <ToolkitSign sign, ToolkitOp parse_cert, ToolkitOp generate_key_pair, ToolkitOp generate_csr,
          ToolkitOp get_faultnumber, typename Class>
void def_toolkit_ops(Class& cls) {
    cls
        .def_static("sign_pkcs1", [](nb::args a, nb::kwargs k) { return sign(false, a, k); },
                    nb::sig("def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str"),
                    "Base64 PKCS#1 v1.5 signature of the text with the PKCS#12 file's RSA key; '' on failure.")
        .def_static("sign_pkcs7", [](nb::args a, nb::kwargs k) { return sign(true, a, k); },
                    nb::sig("def sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, "
                            "detached: bool = False) -> str"),
                    "Base64 DER PKCS#7 signed data of the canonical text; '' on failure.")
        .def_static("parse_cert", parse_cert,
                    nb::sig("def parse_cert(pfx_file: str | None = None, pfx_password: str | None = None, "
                            "base64_cert: str | None = None) -> dict"),
                    "The main fields of a certificate from a PKCS#12 file or Base64 DER; {} on failure.")
        .def_static("generate_key_pair", generate_key_pair,
                    nb::sig("def generate_key_pair(key_length: int | None = None) -> str"),
                    "A new EC (256, 384, 521, 512) or RSA (1024 to 4096) key pair as JSON text; '' on failure.")
        .def_static("generate_csr", generate_csr,
                    nb::sig("def generate_csr(key_length: int | None = None, hash_algorithm: str | None = None, "
                            "subject: dict | None = None) -> str"),
                    "A new key pair and a PKCS#10 signing request as JSON text; '' on failure.")
        .def_static("get_faultnumber", get_faultnumber, nb::sig("def get_faultnumber() -> int"),
                    "The calling thread's last toolkit return code (5001 before its first operation).");
}

}  // namespace varnex::bind
