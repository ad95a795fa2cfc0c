/*
 * Helpers without shared state that encode login data, overwrite secrets, star them out of log
 * text and cut the address out of a URL.
 */
#include "core/session/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace varnex::session {

std::string base64(std::string_view data) {
    // Each started group of 3 bytes gives 4 characters, so 4 bytes need 4 * ((4 + 2) / 3) = 8. The
    // encoder's closing NUL lands on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

void wipe(std::string& secret) {
    // Clearing alone would leave the old characters in the buffer.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

std::string mask(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::string masked(secret);
    for (size_t i = 1; i + 1 < masked.size(); ++i) masked[i] = '*';
    // One or two characters have no middle to hide, so they are starred whole.
    if (masked.size() <= 2) masked.assign(masked.size(), '*');
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(secret, pos)) != std::string_view::npos; pos = hit + secret.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(masked);
    }
    out.append(text.substr(pos));
    return out;
}

std::string login_ip(std::string_view url) {
    size_t start = url.find("//");
    if (start == std::string_view::npos) return {};  // the URL check lets no such URL through
    url.remove_prefix(start + 2);
    return std::string(url.substr(0, url.find("//")));
}

}  // namespace varnex::session
