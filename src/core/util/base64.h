// Base64 (standard alphabet, RFC 4648 section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex::base64 {

// Padded, no line breaks.
std::string encode(std::string_view bytes);

// Lenient decoding as the interpreter's own codec does it: characters outside
// the alphabet are skipped, the first complete padding ends the data. On
// failure returns nullopt and puts the codec's message in `error`
// ("Incorrect padding", a non-ASCII input, or a count of data characters one
// more than a multiple of four).
std::optional<std::string> decode_lenient(std::string_view text, std::string& error);

}  // namespace varnex::base64
