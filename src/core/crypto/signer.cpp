/*
 * Makes a PKCS#7 signature over a text and hands it out only if the signing certificate's subject
 * names the requested holder. Signing comes first; the certificate is then read again from the
 * same file and its subject searched for a CN directly followed by an OU.
 */
#include "core/crypto/signer.h"

#include "core/crypto/certkit.h"

namespace varnex::crypto {

std::string sign_error_message(int code) {
    for (const auto& row : kSignErrorMessages)
        if (row.code == code) return row.message;
    return std::string(kSignErrorFallback) + std::to_string(code);
}

// A code without a message of its own appears twice: 42 gives the prefix, the fallback text and
// then "42 42".
std::string sign_failure_text(int code) {
    return std::string(kSignFailedPrefix) + sign_error_message(code) + " " + std::to_string(code);
}

std::optional<std::pair<std::string_view, std::string_view>> find_cn_ou(std::string_view s) {
    for (std::size_t at = s.find("CN="); at != std::string_view::npos; at = s.find("CN=", at + 1)) {
        // The common name runs to the next comma, which must open ",OU=".
        std::size_t cn_begin = at + 3;
        std::size_t comma = s.find(',', cn_begin);
        if (comma == std::string_view::npos || comma == cn_begin) continue;
        if (s.substr(comma, 4) != ",OU=") continue;
        // In "CN=TWA1231,OU=ZOZOVU" the comma is at 10, so the unit starts at 14 and, with no
        // later comma, ends at 20.
        std::size_t ou_begin = comma + 4;
        std::size_t ou_end = s.find(',', ou_begin);
        if (ou_end == std::string_view::npos) ou_end = s.size();
        if (ou_end == ou_begin) continue;
        return std::pair{s.substr(cn_begin, comma - cn_begin), s.substr(ou_begin, ou_end - ou_begin)};
    }
    return std::nullopt;
}

bool subject_matches(std::string_view subject, std::string_view signid) {
    auto found = find_cn_ou(subject);
    if (!found) return false;
    std::string expected = "TW";
    expected += signid;
    expected += '1';
    return found->first == expected && found->second == kRequiredUnit;
}

SignResult sign_for_user(std::string_view signid, std::string_view text, std::string_view cert_path,
                         std::string_view password) {
    SignResult r;
    std::string signature = sign_pkcs7(cert_path, password, KT_ALGOR_SHA256, text);
    // Must be read before parse_cert, itself a toolkit operation that replaces this thread's code.
    int code = faultnumber();
    if (code != KT_RTN_SUCCESS) {
        r.errorcode = code;
        r.errormsg = sign_failure_text(code);
        return r;
    }
    auto info = parse_cert(Input(cert_path), Input(password), std::nullopt);
    if (!info) throw SubjectMissing();
    if (subject_matches(info->subject, signid)) {
        r.isok = true;
        r.sign_data = std::move(signature);
        return r;
    }
    // errorcode stays empty here, which tells a wrong holder from a failed signing.
    r.errormsg = std::string(kSubjectMismatchPrefix) + std::string(signid) + " " + cert_info_text(*info);
    return r;
}

}  // namespace varnex::crypto
