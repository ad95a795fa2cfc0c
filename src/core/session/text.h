// Small text helpers of the session: Base64, secret clean-up.
#pragma once

#include <string>
#include <string_view>

namespace varnex::session {

// Standard Base64 ("=" padding, no line breaks) of the bytes of `data`.
std::string base64(std::string_view data);

// Overwrites the characters of a secret before its buffer is released.
void wipe(std::string& secret);

// `text` with every occurrence of `secret` masked: its first and last
// characters kept, the others replaced by "*" ("A123456789" -> "A********9").
std::string mask(std::string_view text, std::string_view secret);

// The characters of `url` up to the first "//" and after it, up to a further
// "//": "https://h:8080/x" gives "h:8080/x" (what the broker calls LoginIP).
std::string login_ip(std::string_view url);

}  // namespace varnex::session

namespace varnex::session {


}  // namespace varnex::session
