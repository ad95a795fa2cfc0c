// Certificate input: the input as a Base64 certificate (parse_cert) and as a
// PKCS#12 file opened with the password "1234" (parse_cert, then a PKCS#1
// signature with its key). Every outcome is a result or a code in the
// thread's slot (or a Raised the toolkit documents), and OpenSSL's error
// queue is left empty.
#include <openssl/err.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "core/crypto/certkit.h"
#include "core/util/base64.h"

using namespace varnex;

namespace {

void parse(std::optional<crypto::Input> file, std::optional<crypto::Input> password,
           std::optional<crypto::Input> cert) {
    try {
        const auto info = crypto::parse_cert(file, password, cert);
        if (info) {
            FUZZ_CHECK(crypto::faultnumber() == 0);
            FUZZ_CHECK(!info->version.empty() && !info->public_key.empty());
            (void)crypto::cert_info_text(*info);
        } else {
            FUZZ_CHECK(crypto::faultnumber() != 0);
        }
    } catch (const crypto::Raised&) {
    }
    FUZZ_CHECK(ERR_peek_error() == 0);
}

}  // namespace

// OpenSSL's providers are loaded once and kept for the life of the process:
// not leaks of a run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __lsan_disable();
    crypto::ensure_providers();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parse(std::nullopt, std::nullopt, crypto::Input(base64::encode(bytes)));

    // The same bytes as a PKCS#12 file.
    const int fd = ::memfd_create("pfx", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    parse(crypto::Input(path), crypto::Input("1234"), std::nullopt);
    try {
        const std::string sig = crypto::sign_pkcs1(path, "1234", "sha256", "fuzz");
        FUZZ_CHECK(sig.empty() == (crypto::faultnumber() != 0));
    } catch (const crypto::Raised&) {
    }
    FUZZ_CHECK(ERR_peek_error() == 0);
    ::close(fd);
    return 0;
}
