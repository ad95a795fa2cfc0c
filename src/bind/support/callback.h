// Delivery of the caller's callbacks.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "bind/support/args.h"

namespace varnex::bind {

namespace nb = nanobind;

// True while the interpreter may still run callbacks (false once it finalizes).
inline bool interpreter_alive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

// Calls `callback(*args)` when it is set (an unset callback is none and is
// skipped). The GIL must be held. A failure inside the callback never
// propagates: its text goes to `on_error(text)` when that is set, and a
// failure of on_error itself is dropped. Returns false when the callback failed.
template <typename... Args>
bool deliver(nb::handle callback, nb::handle on_error, Args&&... args) {
    if (!callback.is_valid() || callback.is_none()) return true;
    try {
        callback(std::forward<Args>(args)...);
        return true;
    } catch (nb::python_error& e) {
        std::string text = text_of(e.value());
        if (on_error.is_valid() && !on_error.is_none()) {
            try {
                on_error(nb::str(text.c_str(), text.size()));
            } catch (nb::python_error&) {
            }
        }
        return false;
    }
}

}  // namespace varnex::bind
