/*
 * Encrypts short texts with AES-256-CBC and returns the ciphertext as hex. The caller passes a key
 * text, or takes the default one, which default_key() reads from the environment once per process
 * and keeps together with the reason when it is unusable. The default variant only looks that key
 * up and then runs the same encryption.
 */
#include "core/crypto/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/crypto/certkit.h"
#include "core/crypto/ossl.h"
#include "core/util/hex.h"

namespace varnex::crypto {

namespace {

struct DefaultKey {
    std::optional<std::string> key;
    std::string problem;
};

// The static is filled by the first call, so a later change of the environment has no effect.
// Exactly one of key and problem is set.
const DefaultKey& default_key() {
    static const DefaultKey k = [] {
        DefaultKey d;
        const char* v = std::getenv(kAesKeyVariable);
        if (!v) {
            d.problem = std::string("the default AES key is not configured: set ") + kAesKeyVariable +
                        " to the 11-character key text agreed with the broker";
            return d;
        }
        std::string_view s(v);
        bool printable = true;
        for (char c : s) printable = printable && c >= 0x20 && c <= 0x7e;
        if (s.size() != 11 || !printable) {
            d.problem = std::string(kAesKeyVariable) + " is malformed: the key text is 11 printable ASCII characters";
            return d;
        }
        d.key = std::string(s);
        return d;
    }();
    return k;
}

}  // namespace

const std::optional<std::string>& default_aes_key() { return default_key().key; }

std::string default_aes_key_problem() { return default_key().problem; }

std::string aes256_encrypt_hex(Input plaintext, std::string_view key_text) {
    if (key_text.size() > 16) throw BadAesKey();
    for (char c : key_text)
        if (static_cast<unsigned char>(c) >= 0x80) throw BadAesKey();
    if (!plaintext.encodable) {
        Raised r(Raised::Kind::Encoding, "cannot encode plaintext");
        r.argument = "plaintext";
        throw r;
    }
    ossl::ErrorQueueGuard guard;
    ensure_providers();
    unsigned char key[32];
    unsigned char iv[16];
    // The filler is the character '0' (0x30), not a zero byte. An 11-character text is followed by
    // 21 of them in the key and 5 in the IV.
    std::memset(key, '0', sizeof key);
    std::memset(iv, '0', sizeof iv);
    std::memcpy(key, key_text.data(), key_text.size());
    std::memcpy(iv, key_text.data(), key_text.size());

    // Padding adds 1 to 16 bytes: 16 bytes of input become 32, which is 64 hex digits.
    std::string out(plaintext.bytes.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
              EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plaintext.bytes.data()),
                                static_cast<int>(plaintext.bytes.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) == 1;
    // Wiped before the result is tested, so a failed encryption clears them too.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ok) throw std::runtime_error("AES-256-CBC encryption failed");
    return hex::encode(dst, static_cast<std::size_t>(n1 + n2));
}

std::string aes256_encrypt_hex_default(std::string_view plaintext) {
    const auto& key = default_aes_key();
    if (!key) throw NoDefaultAesKey(default_aes_key_problem());
    return aes256_encrypt_hex(plaintext, *key);
}

}  // namespace varnex::crypto
