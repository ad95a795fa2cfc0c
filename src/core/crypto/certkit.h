// The certificate toolkit on OpenSSL's libcrypto: PKCS#12 reading, PKCS#1 and
// PKCS#7 signatures, certificate parsing, key pairs and signing requests.
//
// Expected failures are reported the toolkit's way: an empty result and a
// return code (codes.h) in the calling thread's slot, read with faultnumber()
// on the same thread before its next toolkit operation. The few failures the
// toolkit does not expect are thrown as Raised. Every operation leaves
// OpenSSL's error queue of the calling thread empty. No operation needs the
// interpreter: bindings release the GIL around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/codes.h"
#include "core/crypto/input.h"

namespace varnex::crypto {

// The calling thread's return code; KT_RTN_ERROR on a thread that has run no
// toolkit operation. One slot per thread for the whole process.
int faultnumber() noexcept;
// Setting the code clears the cause below.
void set_faultnumber(int code) noexcept;
// Which failure the calling thread's last operation met, where one code
// stands for several (a PKCS#12 file that cannot be read, one the password
// does not open, one that holds no PKCS#12 data); empty when the code says
// it all. For logs: it never holds a password.
const std::string& faultcause() noexcept;

// Loads OpenSSL's default provider and, when this machine has it, the legacy
// one (older PKCS#12 files are RC2 or 3DES protected). Runs once; every
// operation calls it.
void ensure_providers() noexcept;

// PKCS#1 v1.5 signature of the UTF-8 bytes of `plaintext` with the RSA key of
// the PKCS#12 file, in Base64; "" on failure. With `test_mode` a caught
// failure is thrown as Raised and the slot keeps KT_RTN_ERROR.
std::string sign_pkcs1(Input pfx_file, Input pfx_password, Input hash_algorithm, Input plaintext,
                       bool test_mode = false);

// PKCS#7 SignedData (no signed attributes, the signer's certificate only) over
// the canonical text of `plaintext`, content attached unless `detached`, as
// Base64 of the DER; "" on failure.
std::string sign_pkcs7(Input pfx_file, Input pfx_password, Input hash_algorithm, Input plaintext,
                       bool detached = false, bool test_mode = false);

// Every line feed that no carriage return precedes becomes CR LF.
std::string canonical_text(std::string_view text);

// The main fields of one certificate.
struct CertInfo {
    std::string subject;             // RFC 4514 string
    std::string issuer;              // RFC 4514 string
    std::string serial_number;       // decimal, "-" for a negative serial
    std::string version;             // "v1", "v3"
    std::string public_key;          // SubjectPublicKeyInfo PEM
    std::string not_valid_before;    // 2024-05-01T03:15:00+00:00
    std::string not_valid_after;
    std::string signature_algorithm; // sha256WithRSAEncryption, ecdsa-with-SHA256, RSASSA-PSS, ...
    std::string signature_hash_algorithm;  // sha256, ...
    std::string signature;           // lower-case hex
};

// Reads the certificate of the PKCS#12 file (when both file and password are
// given) or of `base64_cert`. nullopt on an expected failure (code in the
// slot); throws Raised for text that is no Base64 and for certificates whose
// fields cannot be written (the slot then reads KT_RTN_ERROR).
std::optional<CertInfo> parse_cert(std::optional<Input> pfx_file, std::optional<Input> pfx_password,
                                   std::optional<Input> base64_cert);

// The text form the interpreter gives the certificate map (for messages).
std::string cert_info_text(const CertInfo& info);

// {"private_key": PKCS#8 PEM, "public_key": SubjectPublicKeyInfo PEM} as JSON
// text; "" on failure. 256/384/521 (and 512) give EC keys on P-256/384/521,
// 1024/2048/3072/4096 RSA keys with exponent 65537.
std::string generate_key_pair(std::optional<std::int64_t> key_length);

// One entry of a signing request's subject: the key as given (only the keys
// COUNTRY_NAME, STATE_OR_PROVINCE_NAME, LOCALITY_NAME, ORGANIZATION_NAME,
// ORGANIZATIONAL_UNIT_NAME, COMMON_NAME and EMAIL_ADDRESS count) and its value,
// nullopt when the value is not text.
struct SubjectEntry {
    std::string key;
    std::optional<Input> value;
};

// {"private_key", "public_key", "csr"} as JSON text; "" on failure. A subject
// value that its attribute cannot take throws Raised (the slot then reads 0).
std::string generate_csr(std::optional<std::int64_t> key_length, std::optional<Input> hash_algorithm,
                         const std::vector<SubjectEntry>& subject);

}  // namespace varnex::crypto
