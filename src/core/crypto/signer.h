// The broker signature: a PKCS#7 SHA-256 signature of a text with the user's
// PKCS#12 certificate, accepted only when the certificate belongs to the user
// (subject common name "TW" + signing id + "1" directly followed by the unit
// "ZOZOVU"). `varnex.core.sign.Sign.sign` calls sign_for_user; login (through
// its environment) and the order clients (through their host) use that object.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace varnex::crypto {

inline constexpr const char* kSignFailedPrefix = "簽章發生錯誤";
inline constexpr const char* kSubjectMismatchPrefix = "憑證資訊不正確";
inline constexpr const char* kSignErrorFallback = "憑證問題 - 錯誤代碼: ";
inline constexpr const char* kRequiredUnit = "ZOZOVU";

struct SignErrorMessage {
    int code;
    const char* message;
};

// Messages for toolkit return codes, tested in this order.
inline constexpr SignErrorMessage kSignErrorMessages[] = {
    {5070, "使用者按下 取消 按鈕!"},
    {5011, "憑證已過期!"},
    {5010, "無法在MS CryptoAPI Database 中找到 指定憑證!"},
    {5012, "憑證尚未合法,無法使用"},
    {5013, "憑證可能過期或無法使用!"},
    {5060, "錯誤的憑證或金鑰!"},
    {5061, "簽章失敗!"},
};

// The message of a return code; the fallback text and the code's digits for
// a code without a message of its own.
std::string sign_error_message(int code);

// The common name and unit of the leftmost "CN=<no comma>+,OU=<no comma>+" in
// a subject text.
std::optional<std::pair<std::string_view, std::string_view>> find_cn_ou(std::string_view subject);

// True when the subject names the holder of signing id `signid`.
bool subject_matches(std::string_view subject, std::string_view signid);

// "簽章發生錯誤" + message + " " + code.
std::string sign_failure_text(int code);

struct SignResult {
    bool isok = false;
    std::optional<int> errorcode;  // the toolkit's code when signing failed
    std::string errormsg;          // empty on success
    std::string sign_data;         // Base64 PKCS#7 signed data on success
};

// Raised when the certificate could be used to sign but no longer parsed
// (the file changed between the two readings); what() is "'subject'".
struct SubjectMissing : std::runtime_error {
    SubjectMissing() : std::runtime_error("'subject'") {}
};

// Signs `text` (content attached) and checks the certificate's holder.
// Expected failures come back in the result; thread-safe, needs no GIL.
SignResult sign_for_user(std::string_view signid, std::string_view text, std::string_view cert_path,
                         std::string_view password);

}  // namespace varnex::crypto
