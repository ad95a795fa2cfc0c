// What a client of the entry object needs of the objects around it.
//
// Each client keeps its logic in a core class (quote::Homefeed,
// trade::Homedeal, account::Homeledger, ...). The objects that the caller sees
// as the client's attributes (its log, its link, its HTTP clients, its rate
// limiter, the session settings, the caller's callbacks) are made and held by
// the host side and reached through this interface. Settings are named by the
// keys of the session settings object ("auth_homefeed", ...).
//
// A failure inside a host call is a C++ exception; the clients' set-up and
// shutdown catch nothing, so it reaches whoever started or closed the client.
#pragma once

#include <bitset>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace varnex::link {
class Link;
}

namespace varnex::client {

// The callbacks without arguments that the clients call on their link's or
// service's events; only the binding knows each one's attribute name.
enum class Callback {
    Connected,     // a link or service answered
    Disconnected,  // a link client's link ended
    ServiceLost,   // an account client's service test failed
};

class Host {
public:
    virtual ~Host() = default;

    // The client's log: the file `file_name` in the working directory's "logs".
    virtual void open_log(const char* file_name) = 0;
    virtual void log(const std::string& line) = 0;  // nothing happens without a log
    virtual void close_log() = 0;                   // closes it when there is one; it stays referred to

    // The caller's callbacks; an unset one is skipped.
    virtual void report(const std::string& text) = 0;  // on_error
    virtual void notify(Callback callback) = 0;        // a callback without arguments

    // Session settings.
    virtual bool permitted(const char* flag) = 0;       // the flag is exactly true
    virtual bool setting_is_none(const char* key) = 0;  // the value is none (null in the login reply)
    virtual std::string setting_text(const char* key) = 0;  // the value's text form
    virtual void drop_settings() = 0;

    // The TCP link to the settings' default server, with its keep-alive frame
    // and the heads whose frames it accepts.
    virtual std::shared_ptr<link::Link> open_link(const char* host_key, const char* port_key,
                                                  const std::string& keepalive, const std::bitset<256>& heads) = 0;
    virtual std::string link_address() = 0;  // "host port" as the link holds them
    virtual void connect_link() = 0;
    virtual void close_link() = 0;  // closes it when there is one; it stays referred to

    // An HTTP client kept in the attribute `attribute`, on the base address
    // `base` (a settings key) with the path `path`.
    virtual void open_webcaller(const char* attribute, const char* base_key, const char* path) = 0;
    // The account service's connect test: whether it passed, and its result as text.
    virtual std::pair<bool, std::string> connect_test() = 0;

    // The rate limiter `_limmiter`: `count_key` calls per `window_ms`.
    virtual void open_limiter(const char* count_key, long window_ms) = 0;
};

// What every client on a server link (quote, order) asks of the Python side
// beyond Host.
class LinkHost : public Host {
public:
    // The text of a caught failure; rethrows a failure that must pass (an
    // interrupt or an exit request).
    virtual std::string failure_text(const std::exception& e) = 0;
    // The settings' user id as text; throws when it is not one.
    virtual std::string userid() = 0;
    // The report throttle's interval; infinite (nothing is reported) when the
    // settings are gone (the link ends while the client closes) or give no number.
    virtual double interval_seconds() = 0;
    // A callback through the callback guard: an unset one is skipped, a
    // failure of it goes to on_error (as the client's callback_failure() says).
    virtual void call_guarded(Callback callback) = 0;
};

// What a client hands its on_error when one of the caller's callbacks (run
// through its `_callback`) fails: the failure's text, or the failure itself.
enum class CallbackFailure { Text, Object };

// The text both kinds of client report when they may not connect.
inline constexpr const char* kNoConnection = "不允許連線";

}  // namespace varnex::client
