// UTF-8 views of the interpreter's text objects, for handing text to the core.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace varnex::bind {

namespace nb = nanobind;

// The UTF-8 form of a str (or str subclass). A text that holds lone
// surrogates, which strict UTF-8 cannot carry, is encoded with
// "surrogatepass", so every character still gives one code point; such a
// character is never a digit, a blank or a letter to the core. Keep the Utf8
// object alive while `view` is used.
struct Utf8 {
    std::string_view view;
    nb::object keep;  // owner of the bytes when they are not the str's own cache
};

Utf8 utf8_of(nb::handle text);  // `text` must be a str; raises only MemoryError

}  // namespace varnex::bind
