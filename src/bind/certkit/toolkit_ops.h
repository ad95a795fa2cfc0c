// The toolkit's six operations, bound with one set of signatures and texts
// on both classes that offer them (the core and its checking facade).
#pragma once

#include <nanobind/nanobind.h>

namespace varnex::bind {

namespace nb = nanobind;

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
