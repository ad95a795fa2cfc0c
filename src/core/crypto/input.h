// How text arguments reach the crypto core, and the failures it raises.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnex::crypto {

// A text argument as handed over by a caller: its bytes (UTF-8, or the file
// system encoding for paths), or the mark that the text could not be encoded.
struct Input {
    std::string_view bytes;
    bool encodable = true;

    Input() = default;
    Input(std::string_view b) : bytes(b) {}
    Input(const std::string& b) : bytes(b) {}
    Input(const char* b) : bytes(b) {}
    static Input unencodable() {
        Input i;
        i.encodable = false;
        return i;
    }
};

// A failure raised to the caller instead of being reported by a code.
struct Raised : std::runtime_error {
    enum class Kind {
        Value,      // ValueError
        Base64,     // the Base64 codec's error (a ValueError)
        Type,       // TypeError
        Attribute,  // AttributeError
        OS,         // OSError with `err` and `filename`
        Encoding,   // the text of argument `argument` could not be encoded
    };
    Kind kind;
    int err = 0;
    std::string filename;
    std::string argument;

    Raised(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
};

}  // namespace varnex::crypto
