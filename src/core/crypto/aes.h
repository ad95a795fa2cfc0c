// AES-256-CBC encryption of identity data in the form the broker's web API
// expects: key and IV made from one key text, PKCS#7 padding, lower-case hex.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/crypto/input.h"

namespace varnex::crypto {

// The environment variable that holds the key text agreed with the broker.
inline constexpr const char* kAesKeyVariable = "VARNEX_AES_KEY";

// Thrown when a key text is too long or not ASCII.
struct BadAesKey : std::invalid_argument {
    BadAesKey() : std::invalid_argument("crypto_key must be at most 16 UTF-8 bytes") {}
};

// Thrown when the default key is needed and the deployment supplies none.
struct NoDefaultAesKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Hex ciphertext of `plaintext` under `key_text` (at most 16 ASCII
// characters; key = text padded with "0" to 32 bytes, IV = text padded to 16).
// Throws BadAesKey, or Raised (Encoding, "plaintext") for a plaintext that
// could not be encoded, before anything is encrypted.
std::string aes256_encrypt_hex(Input plaintext, std::string_view key_text);

// The deployment's key text: VARNEX_AES_KEY, read once (the first call), when
// it is 11 printable ASCII characters; nullopt otherwise.
const std::optional<std::string>& default_aes_key();

// Why default_aes_key() is empty, as a message for the caller.
std::string default_aes_key_problem();

// aes256_encrypt_hex under the default key; NoDefaultAesKey when there is none.
std::string aes256_encrypt_hex_default(std::string_view plaintext);

}  // namespace varnex::crypto
