// Strict UTF-8 validation of text from the servers: what the interpreter's
// own decoder accepts (no overlong forms, no surrogates, nothing above
// U+10FFFF), with its failure worded as the interpreter words it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex::utf8 {

// Position of the first byte that is not valid UTF-8, or npos when all is
// valid. `reason` and `length` describe the fault as the interpreter's
// decoder would: "invalid start byte", "invalid continuation byte" or
// "unexpected end of data", over `length` bytes. `ascii`, when given, is
// set to whether every byte read is ASCII (the whole text when it is valid).
std::size_t error_at(std::string_view text, const char** reason = nullptr, std::size_t* length = nullptr,
                     bool* ascii = nullptr) noexcept;

inline bool valid(std::string_view text) noexcept { return error_at(text) == std::string_view::npos; }

// The failure text of an invalid UTF-8 text, worded like the interpreter's
// own: "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
std::string error_text(std::string_view text, std::size_t position, const char* reason, std::size_t length);

}  // namespace varnex::utf8
