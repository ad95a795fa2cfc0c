// The Python side of the HTTP client: the Webcaller class and the pieces that
// turn a core http::Result into the HttpResponse record and the reply object.
//
// The classes are bound once, in varnex.core.webcaller; other modules may use
// a Webcaller they are handed (nb::cast<Webcaller&>) or these helpers
// directly, after importing that module.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/http/client.h"

namespace varnex::bind {

namespace nb = nanobind;

// The reply of a successful post or get: status, body as bytes and as text.
struct HttpReply {
    long status_code = 0;
    nb::bytes content;
    std::string content_type;
    std::string url;

    std::string encoding() const;  // the charset `text` is decoded with
    nb::str text() const;
};

// The body decoded by the charset its Content-Type names (UTF-8 when it names
// none or one this interpreter does not know); bytes that do not decode
// become U+FFFD.
nb::str decode_body(std::string_view body, std::string_view content_type);

// Text of bytes that may come from a server (a redirect target, a libcurl
// message quoting the reply): bytes that are not UTF-8 become U+FFFD.
nb::str lenient_text(std::string_view bytes);

// An HttpResponse record (the type of varnex.core.webcaller).
nb::object make_http_response(bool ok, nb::handle statuscode, nb::handle errormessage, nb::handle data);

// The message of a function-code return code: the table's message, else
// "錯誤代碼" followed by the code. TypeError for a code that is not text.
nb::object map_return_code(nb::handle code);

// Runs `request` on `session` with the GIL released. On the main thread a
// signal that arrives meanwhile (Ctrl-C) is handled at once: when its handler
// raises, the exchange is abandoned and the exception propagates.
http::Result perform_released(http::Session& session, http::Request& request);

class Webcaller {
public:
    Webcaller(nb::object url, nb::object path, nb::object systemcode, nb::object timeout);

    // Public attributes, read afresh by every operation, never validated.
    nb::object url, path, systemcode, timeout;

    nb::object connect_test();
    nb::object query(nb::handle fucntion, nb::handle request);
    // query() in its two steps, for C++ callers that read the reply
    // themselves: the request (an invalid handle, or the failed HttpResponse
    // when none can be made) and the HttpResponse of its exchange.
    nb::object query_request(nb::handle fucntion, nb::handle request, http::Request& req);
    nb::object query_response(http::Result& r);
    nb::object post(nb::handle route, nb::handle data);
    nb::object get(nb::handle route, nb::handle params, nb::handle token);
    void change_url(nb::object new_url) { url = std::move(new_url); }

    // The connection this instance keeps, for C++ callers that run their own
    // requests (from any thread, without the GIL).
    std::shared_ptr<http::Session> session() const { return session_; }

private:
    std::shared_ptr<http::Session> session_;
};

}  // namespace varnex::bind
