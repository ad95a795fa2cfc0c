// What every client binding does with the caller's objects: its log, its
// on_error, its callbacks, and the texts and truths of values and failures.
// One set for all clients (the entry object's session included).
//
// Every call needs the GIL.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bind/support/calls/args.h"
#include "core/client/host.h"
#include "core/util/logger.h"

namespace varnex::bind {

namespace nb = nanobind;

// True while the interpreter may still run callbacks (false once it finalizes).
inline bool interpreter_alive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

// A str of UTF-8 text.
inline nb::str py_str(std::string_view s) { return nb::str(s.data(), s.size()); }

// A callback slot or attribute that holds something (not none, not empty).
inline bool is_set(nb::handle h) { return h.is_valid() && !h.is_none(); }

// The type of a callback slot whose callback takes `params` (annotations
// joined by ", ", types named with their module; empty: no argument), as the
// typed stubs show it: "collections.abc.Callable[[params], object] | None".
inline std::string slot_type(std::string_view params) {
    return "collections.abc.Callable[[" + std::string(params) + "], object] | None";
}

// Declares attributes that instances of `cls` keep in their own dictionary
// (callback slots, settings) with their types, in the class's
// `__annotations__`, where the typed stubs read them.
void declare_attributes(nb::handle cls, std::initializer_list<std::pair<const char*, std::string>> attributes);

// The truth of a value, as `if value:` sees it.
bool truth(nb::handle v);

// A Python failure that a client may catch: an Exception (not an interrupt
// or a request to leave).
bool is_ordinary(const nb::python_error& e);

// The text of a caught failure as the interpreter prints it (a Python
// failure's str(), a C++ failure's client::describe_failure); empty for a
// failure that must reach the caller: a Python failure that is no Exception
// (an interrupt, a request to leave).
std::optional<std::string> ordinary_failure_text(const std::exception& e);

// The same; a failure that must reach the caller is rethrown. Call it only
// inside a catch block of `e`.
std::string failure_text(const std::exception& e);

// The type and traceback of a caught Python failure as the interpreter
// prints them ("\nTraceback (most recent call last):\n  File ..." up to
// "ValueError: boom"), each line after a line feed, for the log entry of the
// failure: it shows where the caller's code broke. Empty for a failure of
// C++ (or when the traceback cannot be formatted). Needs the GIL.
std::string failure_trace(const std::exception& e);

// The core log behind `logger` when it is exactly the library's
// BackgroundLogger (lines then go straight into its queue, from any thread);
// null for any other object, a subclass included (its own log() may differ).
std::shared_ptr<util::Logger> library_logger(nb::handle logger);

// Writes one line to `logger`: the library's BackgroundLogger takes it
// straight into its queue; any other logger gets logger.log(line), and what
// that raises reaches the caller.
void write_log(nb::handle logger, std::string_view line);

// Passes `text` to `on_error` when it is set; a failure of on_error itself
// reaches the caller.
void report_to(nb::handle on_error, std::string_view text);
// The same with any value (a raised failure itself).
void report_value_to(nb::handle on_error, nb::handle value);

// The type of an `on_error` slot of a client that hands a raising callback's
// failure to on_error as `form` says: every callback takes the failures'
// texts, and the failure itself (an Exception) when the client passes it.
inline std::string error_slot_type(client::CallbackFailure form) {
    return slot_type(form == client::CallbackFailure::Object ? "str | Exception" : "str");
}

// Calls `callback(*args)` when it is set (an unset callback is skipped).
// Empty when it ran; for an ordinary failure inside it, the entry for the
// client's log: the failure's text, then its type and traceback (where the
// caller's code broke). An interrupt or a request to leave reaches the caller.
std::optional<std::string> call_caught(nb::handle callback, nb::handle args_tuple);
template <typename... Args>
std::optional<std::string> call_caught_with(nb::handle callback, Args&&... args) {
    if (!is_set(callback)) return std::nullopt;
    return call_caught(callback, nb::make_tuple(std::forward<Args>(args)...));
}

// A caller's callback that raised an ordinary failure: what its client hands
// to on_error (the failure's text as a str, or the failure itself, as `form`
// asks) and the entry for its log (as call_caught gives it). The client reads
// its on_error only then: the callback may have replaced it.
struct CallbackFailed {
    nb::object reported;
    std::string logged;
};
std::optional<CallbackFailed> call_caught_as(nb::handle callback, nb::handle args_tuple, client::CallbackFailure form);

}  // namespace varnex::bind
