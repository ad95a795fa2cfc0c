// HTTP(S) exchanges on libcurl.
//
// A Session keeps one libcurl multi handle and its connection cache, so repeated
// requests to one server reuse an open connection (no new TCP or TLS
// handshake). perform() is safe to call from any thread and never needs the
// Python interpreter; calls that overlap in time do not wait for each other
// (the later one runs on a connection of its own).
//
// What every exchange guarantees:
// - HTTPS server certificates and host names are always verified, against
//   libcurl's CA bundle, or the PEM file CURL_CA_BUNDLE (else SSL_CERT_FILE)
//   names in its place. The environment variable VARNEX_CA_BUNDLE may name a
//   PEM file whose certificates are trusted in addition. Nothing turns
//   verification off.
// - Redirects are followed only to the same scheme, host and port, so headers
//   (such as an API key) and bodies never reach another origin and https never
//   steps down to http. A redirect elsewhere ends the exchange as a failure.
// - The time-out bounds the connection set-up (name look-up, TCP, TLS) and,
//   separately, every wait for the server once connected; a slow reply that
//   keeps sending data is not cut off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::http {

enum class Method { Get, Post, Head };

struct Header {
    std::string name;
    std::string value;  // may be empty: the header is then sent with an empty value
};

struct Request {
    Method method = Method::Get;
    std::string url;               // absolute http:// or https:// URL; escaped with urlencode::escape_url
    std::vector<Header> headers;   // names and values must hold no CR, LF or NUL
    std::string body;              // sent with Post
    std::optional<double> timeout = 30.0;  // seconds, > 0; none: waits for the server are unbounded
                                           // (connecting keeps libcurl's own limit of 300 s)
    bool accept_gzip = true;       // sends "Accept-Encoding: gzip" and undoes a gzip reply
    bool follow_redirects = true;  // same origin only; a Head request never follows
    // Polled about every 100 ms while the exchange waits; returning true
    // abandons it with Outcome::Interrupted. May be empty.
    std::function<bool()> interrupted;
};

enum class Outcome {
    Reply,        // a reply arrived (any status)
    Timeout,      // connecting or a wait for the server took longer than the time-out
    Failed,       // anything else; `error` says what
    Interrupted,  // Request::interrupted asked to stop
};

struct Result {
    Outcome outcome = Outcome::Failed;
    long status = 0;           // HTTP status of the final reply
    std::string body;          // its body, gzip already undone
    std::string content_type;  // its Content-Type header, empty when none
    std::string url;           // the URL it came from
    std::string error;         // description of a failure
    bool invalid_request = false;  // Failed before anything was sent (bad URL, header or time-out)

    bool ok() const { return outcome == Outcome::Reply && status == 200; }
};

// The charset parameter of a Content-Type header value (unquoted, as given),
// or empty when there is none.
std::string charset_of(std::string_view content_type);

// True for application/json and any "+json" media type.
bool is_json_type(std::string_view content_type);

// Scheme, host and port of an absolute URL, lower-cased, the port filled in
// from the scheme when absent; nullopt when the URL cannot be parsed.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const std::string& url);

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One exchange, redirects included. Never throws: every failure is a Result.
    Result perform(const Request& request) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnex::http
