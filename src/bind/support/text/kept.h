// Texts that the interpreter's objects keep pointing to.
#pragma once

#include <string>

namespace varnex::bind {

// A text made at import (a name, a signature, a documentation text) that a
// bound function or type keeps pointing to: kept for the life of the process.
const char* keep_name(std::string s);

}  // namespace varnex::bind
