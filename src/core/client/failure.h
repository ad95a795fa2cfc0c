// The text of a caught C++ failure as a client's log and reports show it:
// one rule for every client (quote, order, account, session). A Python
// failure's text is the binding's (its str()); the failures of the core's own
// read as the interpreter would print their Python counterparts.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace varnex::client {

// The head of the report of a link message whose handling failed (the
// quote clients' decoding, the order client's frames).
inline constexpr std::string_view kMessageFailure = "wirelink_on_message -Exception ";

// A link message whose handling failed: reported as kMessageFailure and
// `failure`, then the same line written to the log with `trace` after it.
// `out` is the client's side: report(text) and log(line).
template <class Out>
void message_failed(Out& out, std::string_view failure, std::string_view trace = {}) {
    std::string text(kMessageFailure);
    text += failure;
    out.report(text);
    text += trace;
    out.log(text);
}

// Which comes first when a failure is both written to the client's log and
// reported to the caller: the clients' tables differ, call by call.
enum class FailureOrder : std::uint8_t { LogFirst, ReportFirst };

// An order-book key that is not there (order::MissingKey) reads as a
// KeyError's str() ("'key'"); a failed write on a link (link::SendError) as
// an OSError's ("[Errno N] text"); anything else is its what().
std::string describe_failure(const std::exception& e);

}  // namespace varnex::client
