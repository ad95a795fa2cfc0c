/*
 * Signs text with the private key of a PKCS#12 file, reads certificates into text fields, and
 * generates key pairs and certificate requests, working through OpenSSL. Both signing functions
 * start with open_signing, which loads the file through load_pkcs12 and stops at the first
 * failure, described in a Failure record. That record is then either thrown as Raised or reduced
 * to an empty result with a fault number and a cause. The number and cause are kept per thread, so
 * a caller reads them on the thread that ran the operation, before starting the next one.
 */
#include "core/crypto/certkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/crypto/ossl.h"
#include "core/crypto/x509name.h"
#include "core/util/base64.h"
#include "core/util/hex.h"

namespace varnex::crypto {

namespace {

// Thread-local, so operations running at once on different threads do not overwrite each other's
// outcome. A thread that has run nothing yet reads KT_RTN_ERROR.
thread_local int t_faultnumber = KT_RTN_ERROR;
thread_local std::string t_faultcause;

// A failure as an operation caught it: the code it leaves, or what it raises
// when the caller asks for failures to be raised.
struct Failure {
    int code = KT_RTN_ERROR;
    Raised::Kind kind = Raised::Kind::Value;
    std::string message;
    // The errno value of a failed system call; 0 for a failure of another kind.
    int err = 0;
    std::string filename;
    std::string argument;
    std::string cause;  // for the log: which of the failures that share a code it was
};

// Fills the three parts that every failure has; err, filename, argument and cause keep their
// defaults unless the caller sets them afterwards.
Failure fail(int code, Raised::Kind kind, std::string message) {
    Failure f;
    f.code = code;
    f.kind = kind;
    f.message = std::move(message);
    return f;
}

Failure unencodable(int code, const char* argument) {
    Failure f = fail(code, Raised::Kind::Encoding, std::string("cannot encode ") + argument);
    f.argument = argument;
    return f;
}

// Carries over what a catcher can use. The code and the cause are left behind, as they belong to
// the fault number route.
[[noreturn]] void raise(const Failure& f) {
    Raised r(f.kind, f.message);
    r.err = f.err;
    r.filename = f.filename;
    r.argument = f.argument;
    throw r;
}

// Ends a signing operation that caught a failure: the empty result and the
// failure's code, or the failure itself under test mode.
std::string failed(const Failure& f, bool test_mode) {
    // Nothing below runs in test mode, so the fault number stays at the KT_RTN_ERROR that
    // open_signing set.
    if (test_mode) raise(f);
    // The code must go first: set_faultnumber clears the cause, so the reverse order would lose
    // it.
    set_faultnumber(f.code);
    t_faultcause = f.cause;
    return {};
}

// Owning handles, filled by load_pkcs12 when it succeeds. Either can be null even then, so a user
// tests the one it needs.
struct Pkcs12Contents {
    ossl::Pkey key;
    ossl::X509Ptr cert;
};

// Reads the whole file into `out`. After a failed read `out` may hold the part read so far, so use
// it only when the result is true.
bool read_file(Input path, std::string& out, Failure& f) {
    if (!path.encodable) {
        f = unencodable(KT_RTN_CERT_NOT_FOUND, "pfx_file");
        return false;
    }
    std::string p(path.bytes);
    // open() takes a C string that ends at the first NUL, so "a.pfx" followed by a NUL and more
    // text would open "a.pfx" instead.
    if (p.find('\0') != std::string::npos) {
        f = fail(KT_RTN_CERT_NOT_FOUND, Raised::Kind::Value, "embedded null byte");
        return false;
    }
    // Takes the error number as a parameter because a later call, close() included, may overwrite
    // errno. It returns false so that a caller can fill `f` and leave in one statement.
    auto os_error = [&](int err) {
        f = fail(KT_RTN_CERT_NOT_FOUND, Raised::Kind::OS, std::strerror(err));
        f.err = err;
        f.filename = p;
        f.cause = std::string("the file cannot be read (") + std::strerror(err) + ")";
        return false;
    };
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // Opening a directory for reading succeeds, so it is recognised here and reported as EISDIR,
    // with the descriptor closed first.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return os_error(EISDIR);
    }
    out.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // An interrupted read (EINTR) does not get here; the loop just tries again. Any other
            // error number is saved before close() can change it.
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
    }
    ::close(fd);
    return true;
}

// Reads and opens a PKCS#12 file: its private key and its own certificate
// (either may be missing). Every failure is KT_RTN_CERT_NOT_FOUND.
bool load_pkcs12(Input file, Input password, Pkcs12Contents& out, Failure& f) {
    std::string data;
    if (!read_file(file, data, f)) return false;
    if (!password.encodable) {
        f = unencodable(KT_RTN_CERT_NOT_FOUND, "pfx_password");
        return false;
    }
    std::string pass(password.bytes);
    // Shared by the failures below: the raised message is the same for a wrong password and for
    // bad data, and only the cause tells them apart.
    auto invalid = fail(KT_RTN_CERT_NOT_FOUND, Raised::Kind::Value, "Invalid password or PKCS12 data");
    invalid.cause = "the password does not open the file";
    if (pass.find('\0') != std::string::npos) {
        // The password would be cut short at the NUL: it cannot be the file's.
        ossl::wipe(pass);
        f = invalid;
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    ossl::Pkcs12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
    if (!p12) {
        ossl::wipe(pass);
        f = invalid;
        f.cause = "the file holds no PKCS#12 data";
        return false;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int ok = PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, nullptr);
    // Wiped before the result is looked at, so the copy of the password is gone whether or not the
    // file opened.
    ossl::wipe(pass);
    if (!ok) {
        f = invalid;
        return false;
    }
    // PKCS12_parse passes ownership of both objects to the caller, and the handles now free them.
    // Its last argument above is null, so further certificates in the file are not returned.
    out.key.reset(key);
    out.cert.reset(cert);
    return true;
}

// Changes ASCII letters only and ignores the locale, unlike std::toupper.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The digest named by a hash name in any letter case; nullptr for any other name.
const EVP_MD* digest_by_name(Input name) {
    if (!name.encodable) return nullptr;
    std::string upper;
    // Only letter case is forgiven: "sha256" and "Sha256" both become "SHA256", while "SHA-256"
    // keeps its hyphen and matches nothing.
    for (char c : name.bytes) upper += ascii_upper(c);
    if (upper == "MD5") return EVP_md5();
    if (upper == "SHA1") return EVP_sha1();
    if (upper == "SHA224") return EVP_sha224();
    if (upper == "SHA256") return EVP_sha256();
    if (upper == "SHA384") return EVP_sha384();
    if (upper == "SHA512") return EVP_sha512();
    return nullptr;
}

Failure unknown_digest(Input name) {
    std::string shown = name.encodable ? std::string(name.bytes) : std::string("?");
    return fail(KT_RTN_INVALID_PARAM, Raised::Kind::Value, "unsupported hash algorithm: " + shown);
}

std::string der_base64(const unsigned char* der, int n) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
}

// Returns an empty string on failure, which key_pair tests for.
std::string pem_public_key(EVP_PKEY* key) {
    ossl::Bio bio = ossl::mem_bio();
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
    return ossl::bio_text(bio.get());
}

// JSON text of a string as the interpreter's json writer gives it by default.
void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;  // PEM text is ASCII
                }
        }
    }
    out += '"';
}

}  // namespace

int faultnumber() noexcept { return t_faultnumber; }
// A cause describes one failure, so a new code drops the old one. Code that has a cause to record
// stores it after this call.
void set_faultnumber(int code) noexcept {
    t_faultnumber = code;
    t_faultcause.clear();
}
// Refers to the calling thread's own string, which its next set_faultnumber empties; copy the text
// to keep it.
const std::string& faultcause() noexcept { return t_faultcause; }

void ensure_providers() noexcept {
    // The loading runs once per process, and a thread that arrives meanwhile waits until it is
    // complete.
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider by hand ends the automatic loading of the
        // default one, so both are loaded here. A machine without the legacy
        // module still opens files protected the current way.
        OSSL_PROVIDER_try_load(nullptr, "default", 1);
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        // A missing legacy module leaves entries in OpenSSL's error queue; they are dropped
        // because its absence is accepted.
        ERR_clear_error();
    });
}

// Puts a carriage return before each line feed that lacks one: "a\nb\r\nc" becomes "a\r\nb\r\nc".
// A carriage return on its own stays as it is, and running the function on its own result changes
// nothing.
std::string canonical_text(std::string_view text) {
    std::string out;
    // Leaves room for one added character in 32. Text with shorter lines merely makes the string
    // grow.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

namespace {

// The opening of every signing: the providers loaded, the fault number set
// to the general error, the PKCS#12 file read, the digest found by its name
// and the plaintext checked. False (with the failure in `f`) at the first
// step that fails.
bool open_signing(Input pfx_file, Input pfx_password, Input hash_algorithm, Input plaintext, Pkcs12Contents& p12,
                  const EVP_MD*& md, Failure& f) {
    ensure_providers();
    // Set before the first step that can fail, so that an exit by exception still leaves an error
    // rather than the result of an earlier call.
    set_faultnumber(KT_RTN_ERROR);
    // The order decides which failure is seen: with a missing file and an unknown digest name, the
    // file is the one reported.
    if (!load_pkcs12(pfx_file, pfx_password, p12, f)) return false;
    md = digest_by_name(hash_algorithm);
    if (!md) {
        f = unknown_digest(hash_algorithm);
        return false;
    }
    if (!plaintext.encodable) {
        f = unencodable(KT_RTN_CERT_NOT_FOUND, "plaintext");
        return false;
    }
    return true;
}

}  // namespace

// Signs the plaintext bytes exactly as given, without the line-end change that sign_pkcs7 makes,
// and returns the bare signature in Base64.
std::string sign_pkcs1(Input pfx_file, Input pfx_password, Input hash_algorithm, Input plaintext, bool test_mode) {
    ossl::ErrorQueueGuard guard;
    Failure f;
    Pkcs12Contents p12;
    const EVP_MD* md = nullptr;
    if (!open_signing(pfx_file, pfx_password, hash_algorithm, plaintext, p12, md, f)) return failed(f, test_mode);
    if (!p12.key)
        return failed(fail(KT_RTN_INVALID_PARAM, Raised::Kind::Value, "the PKCS#12 file holds no private key"),
                      test_mode);
    // The padding set below belongs to plain RSA keys. Elliptic-curve keys, and keys restricted to
    // RSA-PSS, stop here with a message that names the reason.
    if (EVP_PKEY_get_base_id(p12.key.get()) != EVP_PKEY_RSA)
        return failed(fail(KT_RTN_ERROR, Raised::Kind::Type, "the private key is no RSA key"), test_mode);

    ossl::MdCtx ctx(EVP_MD_CTX_new());
    // Borrowed from ctx, which frees it.
    EVP_PKEY_CTX* pctx = nullptr;
    std::string sig;
    std::size_t len = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(plaintext.bytes.data());
    bool ok = ctx && EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, p12.key.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
              EVP_DigestSign(ctx.get(), nullptr, &len, data, plaintext.bytes.size()) == 1;
    // The call without a buffer only asks for the largest size, 256 bytes for a 2048-bit key. The
    // second call signs and sets len to the bytes written, and the string is then cut to that
    // length.
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data,
                            plaintext.bytes.size()) == 1;
        sig.resize(len);
    }
    if (!ok) return failed(fail(KT_RTN_ERROR, Raised::Kind::Value, "RSA signing failed"), test_mode);
    set_faultnumber(KT_RTN_SUCCESS);
    return base64::encode(sig);
}

// Builds the PKCS#7 structure in three steps: an empty one, the signer added with the chosen
// digest, then the content run through it. The certificate is needed as well as the key, because
// the signer's entry identifies it by issuer and serial number.
std::string sign_pkcs7(Input pfx_file, Input pfx_password, Input hash_algorithm, Input plaintext, bool detached,
                       bool test_mode) {
    ossl::ErrorQueueGuard guard;
    Failure f;
    Pkcs12Contents p12;
    const EVP_MD* md = nullptr;
    if (!open_signing(pfx_file, pfx_password, hash_algorithm, plaintext, p12, md, f)) return failed(f, test_mode);
    if (!p12.key || !p12.cert)
        return failed(fail(KT_RTN_ERROR, Raised::Kind::Value,
                           p12.key ? "the PKCS#12 file holds no certificate" : "the PKCS#12 file holds no private key"),
                      test_mode);

    // The content is made canonical here, so OpenSSL copies it as it is.
    std::string content = canonical_text(plaintext.bytes);
    // PARTIAL leaves the structure open so that a signer with its own digest can be added before
    // PKCS7_final. NOATTR leaves out signed attributes such as the signing time, BINARY stops
    // OpenSSL's own line-end translation, and DETACHED leaves the content out of the result.
    const int flags = PKCS7_NOATTR | PKCS7_BINARY | PKCS7_PARTIAL | (detached ? PKCS7_DETACHED : 0);
    ossl::Pkcs7 p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    ossl::Bio in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    bool ok = p7 && in && PKCS7_sign_add_signer(p7.get(), p12.cert.get(), p12.key.get(), md, flags) &&
              PKCS7_final(p7.get(), in.get(), flags) == 1;
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the output buffer itself, which is why both ways out
    // free it. After a failed step n is -1 and der stays null, which OPENSSL_free accepts.
    int n = ok ? i2d_PKCS7(p7.get(), &der) : -1;
    if (n <= 0) {
        OPENSSL_free(der);
        return failed(fail(KT_RTN_ERROR, Raised::Kind::Value, "PKCS#7 signing failed"), test_mode);
    }
    set_faultnumber(KT_RTN_SUCCESS);
    std::string out = der_base64(der, n);
    OPENSSL_free(der);
    return out;
}

namespace {

// Formats a validity time as UTC. struct tm counts years from 1900 and months from 0, so tm_year
// 124 with tm_mon 0 gives "2024-01".
std::string iso_utc(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test matters: ASN1_TIME_to_tm fills in the current time for a null pointer instead
    // of failing.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) throw Raised(Raised::Kind::Value, "invalid validity time");
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The listed algorithms get fixed names, others OpenSSL's long name, and an algorithm OpenSSL does
// not know its dotted number. The list matters for RSASSA-PSS, whose long name in OpenSSL is
// "rsassaPss".
std::string signature_algorithm_name(const X509_ALGOR* alg) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    int nid = OBJ_obj2nid(obj);
    switch (nid) {
        case NID_md5WithRSAEncryption: return "md5WithRSAEncryption";
        case NID_sha1WithRSAEncryption: return "sha1WithRSAEncryption";
        case NID_sha224WithRSAEncryption: return "sha224WithRSAEncryption";
        case NID_sha256WithRSAEncryption: return "sha256WithRSAEncryption";
        case NID_sha384WithRSAEncryption: return "sha384WithRSAEncryption";
        case NID_sha512WithRSAEncryption: return "sha512WithRSAEncryption";
        case NID_ecdsa_with_SHA1: return "ecdsa-with-SHA1";
        case NID_ecdsa_with_SHA224: return "ecdsa-with-SHA224";
        case NID_ecdsa_with_SHA256: return "ecdsa-with-SHA256";
        case NID_ecdsa_with_SHA384: return "ecdsa-with-SHA384";
        case NID_ecdsa_with_SHA512: return "ecdsa-with-SHA512";
        case NID_rsassaPss: return "RSASSA-PSS";
        default: break;
    }
    if (nid != NID_undef) return OBJ_nid2ln(nid);
    char buf[128];
    // OBJ_obj2txt returns the full length even when the text was cut to fit the buffer, so the
    // length is capped at the 127 characters that buf can hold.
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)) : "";
}

std::string signature_digest_name(X509* cert) {
    int mdnid = NID_undef, pknid = NID_undef;
    int known = X509_get_signature_info(cert, &mdnid, &pknid, nullptr, nullptr);
    // OpenSSL knows the algorithm but it has no digest of its own, as with Ed25519. This is raised
    // as a different kind from an unknown algorithm, so the two tests must stay apart.
    if (known && mdnid == NID_undef)
        throw Raised(Raised::Kind::Attribute, "the signature algorithm uses no separate digest");
    if (!known || mdnid == NID_undef) throw Raised(Raised::Kind::Value, "unsupported signature algorithm");
    // The short name is put in lower case, so "SHA256" becomes "sha256".
    std::string name = OBJ_nid2sn(mdnid);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Fills the fields in turn and throws Raised at the first one that cannot be read. parse_cert does
// not catch it, so the fault number stays at the KT_RTN_ERROR set on entry.
CertInfo describe(X509* cert) {
    CertInfo info;
    info.subject = rfc4514_name(X509_get_subject_name(cert));
    info.issuer = rfc4514_name(X509_get_issuer_name(cert));

    // Goes through a big number because serial numbers may be up to 20 bytes long, more than any
    // built-in integer holds.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* dec = bn ? BN_bn2dec(bn) : nullptr;
    BN_free(bn);
    if (!dec) throw Raised(Raised::Kind::Value, "invalid serial number");
    info.serial_number = dec;
    OPENSSL_free(dec);

    // The encoded version counts from zero: 2 stands for a version 3 certificate and gives "v3".
    long version = X509_get_version(cert);
    if (version < 0 || version > 2) throw Raised(Raised::Kind::Value, "invalid certificate version");
    info.version = "v" + std::to_string(version + 1);

    // The key as it is encoded in the certificate, whatever its kind.
    unsigned char* spki = nullptr;
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
    ossl::Bio bio = ossl::mem_bio();
    bool ok = n > 0 && bio && PEM_write_bio(bio.get(), "PUBLIC KEY", "", spki, n) > 0;
    // Freed before the test, so the exception below leaks nothing.
    OPENSSL_free(spki);
    if (!ok) throw Raised(Raised::Kind::Value, "unsupported public key");
    info.public_key = ossl::bio_text(bio.get());

    info.not_valid_before = iso_utc(X509_get0_notBefore(cert));
    info.not_valid_after = iso_utc(X509_get0_notAfter(cert));

    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    // Both pointers refer into the certificate and must not be freed.
    X509_get0_signature(&sig, &alg, cert);
    info.signature_algorithm = signature_algorithm_name(alg);
    info.signature_hash_algorithm = signature_digest_name(cert);
    info.signature =
        sig ? hex::encode(ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig))) : "";
    return info;
}

}  // namespace

// A file and password given together win over base64_cert. When only one of the two is given it is
// ignored, and the Base64 certificate is used if there is one.
std::optional<CertInfo> parse_cert(std::optional<Input> pfx_file, std::optional<Input> pfx_password,
                                   std::optional<Input> base64_cert) {
    ossl::ErrorQueueGuard guard;
    ensure_providers();
    set_faultnumber(KT_RTN_ERROR);
    ossl::X509Ptr cert;
    if (pfx_file && pfx_password) {
        Failure f;
        Pkcs12Contents p12;
        if (!load_pkcs12(*pfx_file, *pfx_password, p12, f)) {
            // Same order as in failed(): the code first, then the cause.
            set_faultnumber(f.code);
            t_faultcause = f.cause;
            return std::nullopt;
        }
        cert = std::move(p12.cert);
        // The file opened correctly but holds no certificate for its key, so the code is set
        // without a cause.
        if (!cert) {
            set_faultnumber(KT_RTN_CERT_NOT_FOUND);
            return std::nullopt;
        }
    } else if (base64_cert) {
        std::string error;
        std::optional<std::string> der;
        if (base64_cert->encodable) der = base64::decode_lenient(base64_cert->bytes, error);
        else error = "string argument should contain only ASCII characters";
        // Text that cannot be decoded raises, whereas decoded bytes that are no certificate end in
        // nullopt with KT_RTN_INVALID_CERT.
        if (!der) throw Raised(Raised::Kind::Base64, error);
        // d2i_X509 moves p past the bytes it used, which is what lets the test below find
        // leftovers.
        const auto* p = reinterpret_cast<const unsigned char*>(der->data());
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
        // Exactly one certificate: trailing bytes are refused too.
        if (!cert || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
            set_faultnumber(KT_RTN_INVALID_CERT);
            return std::nullopt;
        }
    } else {
        set_faultnumber(KT_RTN_INVALID_PARAM);
        return std::nullopt;
    }
    CertInfo info = describe(cert.get());
    set_faultnumber(KT_RTN_SUCCESS);
    return info;
}

// Writes the fields in the form of a Python dict's text. The serial number goes in without quotes,
// as an integer; the other values pass through quoted_text.
std::string cert_info_text(const CertInfo& i) {
    std::string out = "{";
    auto entry = [&](const char* key, const std::string& value, bool quote) {
        // More than the opening brace means an entry is already there, so a comma is due.
        if (out.size() > 1) out += ", ";
        out += '\'';
        out += key;
        out += "': ";
        out += quote ? quoted_text(value) : value;
    };
    entry("subject", i.subject, true);
    entry("issuer", i.issuer, true);
    entry("serial_number", i.serial_number, false);
    entry("version", i.version, true);
    entry("public_key", i.public_key, true);
    entry("not_valid_before", i.not_valid_before, true);
    entry("not_valid_after", i.not_valid_after, true);
    entry("signature_algorithm", i.signature_algorithm, true);
    entry("signature_hash_algorithm", i.signature_hash_algorithm, true);
    entry("signature", i.signature, true);
    out += '}';
    return out;
}

namespace {

// Makes an elliptic-curve key for 256, 384, 512 and 521, and an RSA key for the four larger sizes.
// A null result has two meanings: with `unsupported` set the length is not offered, otherwise
// OpenSSL failed to generate the key.
ossl::Pkey make_key(std::int64_t length, bool& unsupported) {
    unsupported = false;
    const char* curve = nullptr;
    switch (length) {
        case 256: curve = "P-256"; break;
        case 384: curve = "P-384"; break;
        case 512:  // asks for P-521 as 521 does
        case 521: curve = "P-521"; break;
        case 1024: case 2048: case 3072: case 4096: break;
        default: unsupported = true; return nullptr;
    }
    if (curve) return ossl::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // The switch has already limited length to at most 4096, so the cast to int loses nothing.
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(length)) > 0 &&
        EVP_PKEY_keygen(ctx.get(), &key) == 1)
        return ossl::Pkey(key);
    return nullptr;
}

struct KeyPair {
    ossl::Pkey key;
    std::string private_pem;
    std::string public_pem;
    // Overwrites the private key's PEM text on every way out of a function that holds a KeyPair,
    // exceptions included.
    ~KeyPair() { ossl::wipe(private_pem); }
};

// The key pair of generate_key_pair with its return code; false on failure.
bool key_pair(std::optional<std::int64_t> key_length, KeyPair& out) {
    // A missing length and one that make_key does not offer share KT_RTN_INVALID_PARAM; failures
    // in generating or writing the key give KT_RTN_ERROR.
    if (!key_length) {
        set_faultnumber(KT_RTN_INVALID_PARAM);
        return false;
    }
    bool unsupported = false;
    out.key = make_key(*key_length, unsupported);
    if (unsupported) {
        set_faultnumber(KT_RTN_INVALID_PARAM);
        return false;
    }
    ossl::Bio priv = ossl::mem_bio();
    // No cipher and no passphrase are passed, so the private key is written as unencrypted PEM.
    if (!out.key || !priv ||
        PEM_write_bio_PrivateKey(priv.get(), out.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        set_faultnumber(KT_RTN_ERROR);
        return false;
    }
    out.private_pem = ossl::bio_text(priv.get());
    out.public_pem = pem_public_key(out.key.get());
    if (out.private_pem.empty() || out.public_pem.empty()) {
        set_faultnumber(KT_RTN_ERROR);
        return false;
    }
    set_faultnumber(KT_RTN_SUCCESS);
    return true;
}

struct SubjectKey {
    const char* key;
    int nid;
};

// Pairs the subject keys a caller may use with OpenSSL's attribute numbers. The match is exact, so
// "common_name" is not recognised.
constexpr SubjectKey kSubjectKeys[] = {
    {"COUNTRY_NAME", NID_countryName},
    {"STATE_OR_PROVINCE_NAME", NID_stateOrProvinceName},
    {"LOCALITY_NAME", NID_localityName},
    {"ORGANIZATION_NAME", NID_organizationName},
    {"ORGANIZATIONAL_UNIT_NAME", NID_organizationalUnitName},
    {"COMMON_NAME", NID_commonName},
    {"EMAIL_ADDRESS", NID_pkcs9_emailAddress},
};

}  // namespace

// Returns both keys as one JSON object, or an empty string on failure. key_pair has set the fault
// number by then in either case.
std::string generate_key_pair(std::optional<std::int64_t> key_length) {
    ossl::ErrorQueueGuard guard;
    ensure_providers();
    KeyPair kp;
    if (!key_pair(key_length, kp)) return {};
    std::string json = "{\"private_key\": ";
    append_json_string(json, kp.private_pem);
    json += ", \"public_key\": ";
    append_json_string(json, kp.public_pem);
    json += '}';
    return json;
}

// Makes a new key pair, signs a certificate request for the subject with it, and returns the two
// keys and the request as one JSON object.
std::string generate_csr(std::optional<std::int64_t> key_length, std::optional<Input> hash_algorithm,
                         const std::vector<SubjectEntry>& subject) {
    ossl::ErrorQueueGuard guard;
    ensure_providers();
    set_faultnumber(KT_RTN_ERROR);
    KeyPair kp;
    if (!key_pair(key_length, kp)) {
        // Replaces whichever code key_pair left, so here even a missing key length reads as
        // KT_RTN_INVALID_CERT.
        set_faultnumber(KT_RTN_INVALID_CERT);
        return {};
    }
    // A missing name and an unknown one both give a null digest and end in KT_RTN_INVALID_PARAM.
    // key_pair has left KT_RTN_SUCCESS, so the returns from here on set their own code.
    const EVP_MD* md = hash_algorithm ? digest_by_name(*hash_algorithm) : nullptr;
    if (!md) {
        set_faultnumber(KT_RTN_INVALID_PARAM);
        return {};
    }

    // One RDN per attribute, in the caller's order; other keys are ignored.
    ossl::X509Name name(X509_NAME_new());
    if (!name) {
        set_faultnumber(KT_RTN_ERROR);
        return {};
    }
    for (const SubjectEntry& e : subject) {
        const SubjectKey* k = nullptr;
        for (const SubjectKey& s : kSubjectKeys)
            if (e.key == s.key) k = &s;
        // Skipped before its value is looked at, so an unknown key with a missing value raises
        // nothing.
        if (!k) continue;
        if (!e.value) throw Raised(Raised::Kind::Type, std::string("subject value of ") + k->key + " must be a str");
        if (!e.value->encodable)
            throw Raised(Raised::Kind::Value, std::string("subject value of ") + k->key + " cannot be encoded");
        const auto* bytes = reinterpret_cast<const unsigned char*>(e.value->bytes.data());
        // The -1 appends at the end and the 0 starts a new RDN, which keeps the caller's order; a
        // repeated key adds another entry. OpenSSL checks length and characters here, so "TWN" as
        // a country name is refused.
        if (X509_NAME_add_entry_by_NID(name.get(), k->nid, MBSTRING_UTF8, bytes,
                                       static_cast<int>(e.value->bytes.size()), -1, 0) != 1) {
            ERR_clear_error();
            throw Raised(Raised::Kind::Value, std::string("invalid value for ") + k->key +
                                                  (k->nid == NID_countryName
                                                       ? ": a country name is two printable characters"
                                                       : ": wrong length or characters"));
        }
    }

    ossl::X509Req req(X509_REQ_new());
    // Version 0 is the encoding of version 1 of the request format. X509_REQ_sign returns the
    // signature's size, hence the test for more than 0, and it comes last because it covers the
    // subject and the public key.
    bool ok = req && X509_REQ_set_version(req.get(), 0) == 1 && X509_REQ_set_subject_name(req.get(), name.get()) == 1 &&
              X509_REQ_set_pubkey(req.get(), kp.key.get()) == 1 && X509_REQ_sign(req.get(), kp.key.get(), md) > 0;
    ossl::Bio bio = ossl::mem_bio();
    if (!ok || !bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) {
        set_faultnumber(KT_RTN_ERROR);
        return {};
    }
    std::string json = "{\"private_key\": ";
    append_json_string(json, kp.private_pem);
    json += ", \"public_key\": ";
    append_json_string(json, kp.public_pem);
    json += ", \"csr\": ";
    append_json_string(json, ossl::bio_text(bio.get()));
    json += '}';
    // Set only once the text is complete, after the last step that can fail.
    set_faultnumber(KT_RTN_SUCCESS);
    return json;
}

}  // namespace varnex::crypto
