/*
 * Runs HTTP exchanges for Python callers and hands time-outs, transport failures and unusable
 * arguments back as HttpResponse records with ok false, while interrupts such as KeyboardInterrupt
 * still propagate. The request methods read the Python attributes with the GIL held, build an
 * http::Request, pass it to perform_released, which gives up the GIL for the exchange, and turn
 * the http::Result into a record. query wraps its input in a ROOT/HEAD/BODY envelope and unpacks
 * the same shape from the reply; post and get hand over the reply unparsed. Argument checks come
 * before the exchange, so a refused argument sends nothing.
 */
#include "bind/support/io/webcaller.h"

#include <nanobind/stl/string.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/records/record.h"
#include "bind/support/text/json.h"
#include "core/http/envelope.h"
#include "core/util/urlencode.h"

namespace varnex::bind {

namespace {

// Kept for the process's life: never released at exit, after finalization.
nb::handle webcaller_module() {
    // If the import throws, the static stays uninitialized and the next call tries again.
    static nb::object* mod = new nb::object(nb::module_::import_("varnex.core.webcaller"));
    return *mod;
}

nb::handle response_type() {
    // The type is looked up once, so rebinding HttpResponse in the module later has no effect
    // here.
    static nb::object* type = new nb::object(webcaller_module().attr("HttpResponse"));
    return *type;
}

nb::handle json_module() {
    static nb::object* mod = new nb::object(nb::module_::import_("json"));
    return *mod;
}

std::string kind_of(nb::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// UTF-8 of a text value; nullopt (no error left pending) for anything else or
// for text that has no UTF-8 form (lone surrogates).
std::optional<std::string> utf8_of(nb::handle v) {
    if (!PyUnicode_Check(v.ptr())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(s, static_cast<size_t>(n));
}

// An interrupt of the interpreter (KeyboardInterrupt, SystemExit and the like)
// is never turned into a failed exchange.
void pass_interrupts(nb::python_error& e) {
    // The bare throw rethrows the exception being handled, so this may be called only from inside
    // a catch block. Errors derived from Exception return normally and the caller turns them into
    // a record.
    if (!PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception)) throw;
}

// The status code is empty text, even where a reply did arrive but could not be used, as in
// query_response.
nb::object failure(std::string_view description) {
    return make_http_response(false, nb::str(""), lenient_text(description), nb::none());
}

nb::object timed_out() { return make_http_response(false, nb::str(""), nb::str("Timeout"), nb::none()); }

// Reads the time-out attribute: none means unbounded waits.
bool read_timeout(nb::handle value, std::optional<double>& out, std::string& error) {
    if (value.is_none()) {
        out.reset();
        return true;
    }
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr())) {
        const double d = PyFloat_AsDouble(value.ptr());
        // -1.0 is both a possible value and the error mark of PyFloat_AsDouble; only a pending
        // exception tells them apart. A time-out of -1 is therefore passed on as -1.0.
        if (!(d == -1.0 && PyErr_Occurred())) {
            out = d;
            return true;
        }
        PyErr_Clear();
    }
    error = "timeout must be a number of seconds, not " + kind_of(value);
    return false;
}

// url + path (+ route), joined as plain text.
bool join_target(std::initializer_list<std::pair<const char*, nb::handle>> parts, std::string& out,
                 std::string& error) {
    out.clear();
    for (const auto& [name, value] : parts) {
        auto text = utf8_of(value);
        if (!text) {
            error = std::string(name) + " must be text, not " + kind_of(value);
            return false;
        }
        out += *text;
    }
    return true;
}

// A parameter name or value as bytes: bytes as they are, text as UTF-8,
// anything else by its text form.
std::string param_bytes(nb::handle v) {
    if (PyBytes_Check(v.ptr())) return std::string(PyBytes_AS_STRING(v.ptr()), PyBytes_GET_SIZE(v.ptr()));
    // Other objects go through Python's str(), so 5 becomes "5" and True becomes "True".
    nb::str text = PyUnicode_Check(v.ptr()) ? nb::borrow<nb::str>(v) : nb::str(v);
    // Strict encoding raises for lone surrogates; get turns that error into a failed response.
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "strict");
    if (!b) throw nb::python_error();
    std::string out(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b));
    Py_DECREF(b);
    return out;
}

// The query text of `params`: a map (or a sequence of pairs) whose values may
// be lists of values; none values are left out. Text given whole is used as is.
std::string encode_params(nb::handle params) {
    if (PyUnicode_Check(params.ptr()) || PyBytes_Check(params.ptr())) return param_bytes(params);
    nb::object items = nb::hasattr(params, "items") ? params.attr("items")() : nb::borrow(params);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (nb::handle pair : items) {
        // Any iterable of two items passes as a pair, so the text "ab" gives the name a and the
        // value b. seq must outlive name and value, which are borrowed from it.
        nb::object seq = nb::steal(PySequence_Fast(pair.ptr(), "params must hold (name, value) pairs"));
        if (!seq.is_valid()) throw nb::python_error();
        if (PySequence_Fast_GET_SIZE(seq.ptr()) != 2) throw std::invalid_argument("params must hold (name, value) pairs");
        nb::handle name = PySequence_Fast_GET_ITEM(seq.ptr(), 0);
        nb::handle value = PySequence_Fast_GET_ITEM(seq.ptr(), 1);
        const std::string key = param_bytes(name);
        // Text and bytes are iterable as well, so they are tested first; otherwise "ab" would be
        // sent as two values. None has no __iter__ and is dropped in the single branch.
        const bool single = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
                            !nb::hasattr(value, "__iter__");
        if (single) {
            if (!value.is_none()) pairs.emplace_back(key, param_bytes(value));
            continue;
        }
        // One pair is added for each value: a name k with [1, None, 2] gives k=1 and k=2, and an
        // empty list gives nothing.
        for (nb::handle v : value) {
            if (!v.is_none()) pairs.emplace_back(key, param_bytes(v));
        }
    }
    return urlencode::form_encode_pairs(pairs);
}

// Copies the body into a Python bytes object but moves content_type and url out of r, so the
// caller must not read those two afterwards.
nb::object reply_object(http::Result& r) {
    webcaller_module();  // registers the reply type
    HttpReply reply;
    reply.status_code = r.status;
    reply.content = nb::bytes(r.body.data(), r.body.size());
    reply.content_type = std::move(r.content_type);
    reply.url = std::move(r.url);
    return nb::cast(std::move(reply));
}

// The outcome of a post or get.
nb::object response_of(http::Result& r) {
    switch (r.outcome) {
        case http::Outcome::Timeout:
            return timed_out();
        case http::Outcome::Reply:
            // Only 200 counts as success. A 204 or 404 gives ok false, with the decoded body as
            // the error message and None as the data.
            if (r.status == 200) return make_http_response(true, nb::int_(200), nb::str(""), reply_object(r));
            return make_http_response(false, nb::int_(r.status), decode_body(r.body, r.content_type), nb::none());
        default:
            return failure(r.error);
    }
}

// Carries the text about a missing member from member() to the catch in query_response, separate
// from errors raised by Python.
struct ReplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// obj[key] as the reply reader sees it: any failure means the member is missing.
nb::object member(nb::handle obj, const char* key, const char* where) {
    // A container of the wrong kind fails here too: for the reply [1], looking up ROOT raises
    // TypeError, which is reported as a missing member.
    PyObject* v = PyObject_GetItem(obj.ptr(), nb::str(key).ptr());
    if (!v) {
        PyErr_Clear();
        throw ReplyError(std::string("The reply has no member ") + where);
    }
    return nb::steal(v);
}

// The codec for a reply's charset. Servers that say Big5 send the CP950
// superset (宏碁 is a7 bb f9 d6), so Big5 is read as CP950.
std::string codec_of(std::string_view content_type) {
    std::string cs = http::charset_of(content_type);
    std::string low;
    // Only ASCII letters are lowered, independent of the locale, and only for the comparison.
    // Other charset names are returned as charset_of gave them, and an empty one stays empty,
    // which callers take as UTF-8.
    for (char c : cs) low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (low == "big5" || low == "big-5" || low == "x-big5" || low == "csbig5") return "cp950";
    return cs;
}

bool on_main_thread() {
    // The first call imports threading, so the GIL must be held; perform_released calls this
    // before giving it up.
    static const unsigned long main_ident =
        nb::cast<unsigned long>(nb::module_::import_("threading").attr("main_thread")().attr("ident"));
    return PyThread_get_thread_ident() == main_ident;
}

}  // namespace

std::string HttpReply::encoding() const {
    std::string cs = codec_of(content_type);
    // A charset Python does not know is reported as utf-8, in line with the fallback in
    // decode_body.
    if (!cs.empty() && PyCodec_KnownEncoding(cs.c_str())) return cs;
    return "utf-8";
}

nb::str HttpReply::text() const {
    return decode_body(std::string_view(static_cast<const char*>(content.data()), content.size()), content_type);
}

nb::str lenient_text(std::string_view bytes) {
    // Malformed bytes become U+FFFD instead of raising, so a damaged error text can still be
    // shown.
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::str decode_body(std::string_view body, std::string_view content_type) {
    const std::string cs = codec_of(content_type);
    const auto size = static_cast<Py_ssize_t>(body.size());
    if (!cs.empty()) {
        // Bytes that are invalid in the declared charset are replaced, not treated as a reason to
        // try UTF-8. The fallback below is taken only when the codec itself fails or no charset is
        // given.
        if (PyObject* s = PyUnicode_Decode(body.data(), size, cs.c_str(), "replace")) return nb::steal<nb::str>(s);
        PyErr_Clear();  // an unknown charset, or a codec that does not give text
    }
    PyObject* s = PyUnicode_DecodeUTF8(body.data(), size, "replace");
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::object make_http_response(bool ok, nb::handle statuscode, nb::handle errormessage, nb::handle data) {
    // The values carry no names, so their order here must match the order of the record's fields.
    return new_record(response_type(), {nb::bool_(ok), nb::borrow(statuscode), nb::borrow(errormessage),
                                        nb::borrow(data)});
}

http::Result perform_released(http::Session& session, http::Request& request) {
    if (on_main_thread()) {
        // Python runs signal handlers only on its main thread, so the hook is set only there. It
        // is called while the GIL is released and must take it back before touching the
        // interpreter. On Ctrl-C the handler's KeyboardInterrupt makes PyErr_CheckSignals return
        // -1, which asks for the exchange to stop.
        request.interrupted = [] {
            nb::gil_scoped_acquire gil;
            return PyErr_CheckSignals() != 0;  // the handler's exception stays pending
        };
    }
    http::Result r;
    {
        // Other Python threads run during the exchange, so nothing in this scope may touch Python
        // objects apart from the hook, which reacquires the GIL. The scope ends before
        // PyErr_Occurred below, which needs the GIL again.
        nb::gil_scoped_release unlocked;
        r = session.perform(request);
    }
    if (r.outcome == http::Outcome::Interrupted) {
        if (PyErr_Occurred()) throw nb::python_error();
        // With no exception pending the interruption becomes an ordinary failure, so callers do
        // not have to handle Interrupted themselves.
        r.outcome = http::Outcome::Failed;
        r.error = "The exchange was interrupted";
    }
    return r;
}

// The attributes are stored as given, without checks. A url that is not text or an unusable
// time-out shows up as a failed response when a request is made, not here.
Webcaller::Webcaller(nb::object url_, nb::object path_, nb::object systemcode_, nb::object timeout_)
    : url(std::move(url_)),
      path(std::move(path_)),
      systemcode(std::move(systemcode_)),
      timeout(std::move(timeout_)),
      session_(std::make_shared<http::Session>()) {}

// Sends a HEAD request to the scheme and host alone, leaving out the path attribute and not
// following redirects. A server that answers 404 there was reached, yet the result has ok false
// with 404 as its status code.
nb::object Webcaller::connect_test() {
    // Failures here carry an exception object, not text.
    auto fail = [](PyObject* exc_type, const std::string& description) {
        nb::object exc = nb::handle(exc_type)(lenient_text(description));
        return make_http_response(false, nb::str(""), exc, nb::none());
    };
    auto base = utf8_of(url);
    if (!base) return fail(PyExc_TypeError, "url must be text, not " + kind_of(url));
    // The scheme and the host with its port: the first and third pieces of
    // the URL split at every slash.
    const size_t first = base->find('/');
    const size_t second = first == std::string::npos ? first : base->find('/', first + 1);
    // Fewer than two slashes means there is no host piece to take: "localhost" and "localhost/api"
    // are both refused.
    if (second == std::string::npos) return fail(PyExc_ValueError, "URL '" + *base + "' has no scheme and host");
    const size_t third = base->find('/', second + 1);
    http::Request req;
    req.method = http::Method::Head;
    req.url = base->substr(0, first) + "//" + base->substr(second + 1, third == std::string::npos ? third : third - second - 1);
    req.accept_gzip = false;
    req.follow_redirects = false;
    std::string error;
    if (!read_timeout(timeout, req.timeout, error)) return fail(PyExc_TypeError, error);

    http::Result r = perform_released(*session_, req);
    switch (r.outcome) {
        case http::Outcome::Timeout:
            return timed_out();
        case http::Outcome::Reply:
            return make_http_response(r.status == 200, nb::int_(r.status), nb::str(""), nb::none());
        default:
            // A request refused as invalid gives a ValueError object, and any other failure a
            // ConnectionError object; both are returned in the record, not raised.
            return fail(r.invalid_request ? PyExc_ValueError : PyExc_ConnectionError, r.error);
    }
}

nb::object Webcaller::query(nb::handle fucntion, nb::handle request) {
    http::Request req;
    // A null object from query_request means that req is ready to send; a valid one is the failed
    // response to return as it is.
    if (nb::object failed = query_request(fucntion, request, req); failed.is_valid()) return failed;
    http::Result r = perform_released(*session_, req);
    return query_response(r);
}

nb::object Webcaller::query_request(nb::handle fucntion, nb::handle request, http::Request& req) {
    req.method = http::Method::Post;
    std::string error;
    if (!join_target({{"url", url}, {"path", path}}, req.url, error)) return failure(error);
    if (!read_timeout(timeout, req.timeout, error)) return failure(error);
    std::string envelope;
    // Errors raised while the envelope is built or dumped, such as a request that has no JSON
    // form, become a failed response before anything is sent.
    try {
        nb::dict head;
        head["TIME"] = nb::str(http::envelope_time().c_str());
        head["FUNCTION"] = fucntion;
        head["SYSTEMCODE"] = systemcode;
        head["RETURECODE"] = nb::str("");
        nb::dict root;
        root["HEAD"] = head;
        root["BODY"] = request;
        nb::dict doc;
        doc["ROOT"] = root;
        envelope = json_dumps(doc);
    } catch (nb::python_error& e) {
        pass_interrupts(e);
        return failure(text_of(e.value()));
    }
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = http::envelope_form_body(envelope);
    return nb::object();
}

nb::object Webcaller::query_response(http::Result& r) {
    if (r.outcome == http::Outcome::Timeout) return timed_out();
    if (r.outcome != http::Outcome::Reply) return failure(r.error);
    // Decoded ahead of the status test because both paths need the text: as the error message for
    // a status other than 200, as JSON input for 200.
    nb::str text = decode_body(r.body, r.content_type);
    if (r.status != 200) return make_http_response(false, nb::int_(r.status), text, nb::none());

    try {
        nb::object reply;
        try {
            reply = json_module().attr("loads")(text);
        } catch (nb::python_error& e) {
            // A rethrown interrupt lands in the outer catch, whose own pass_interrupts lets it
            // leave the method.
            pass_interrupts(e);
            return failure("The reply is not JSON: " + text_of(e.value()));
        }
        nb::object root = member(reply, "ROOT", "ROOT");
        nb::object code = member(member(root, "HEAD", "ROOT.HEAD"), "RETURNCODE", "ROOT.HEAD.RETURNCODE");
        // Success is equality with the text "0". A numeric 0 is not equal to it and takes the
        // failure path below. A negative result means that the comparison itself raised.
        const int success = PyObject_RichCompareBool(code.ptr(), nb::str("0").ptr(), Py_EQ);
        if (success < 0) throw nb::python_error();
        if (success) {
            // A success code without BODY or DATA still ends as a failed response, through the
            // ReplyError that member throws.
            nb::object data = member(member(root, "BODY", "ROOT.BODY"), "DATA", "ROOT.BODY.DATA");
            return make_http_response(true, nb::int_(200), nb::str(""), data);
        }
        const int has_body = PySequence_Contains(root.ptr(), nb::str("BODY").ptr());
        if (has_body < 0) throw nb::python_error();
        // A BODY beside a failure code takes precedence over the code table. It is passed on as
        // the parsed JSON value, so the error message may be a dict or a list instead of text.
        if (has_body) return make_http_response(false, nb::int_(200), member(root, "BODY", "ROOT.BODY"), nb::none());
        // map_return_code raises TypeError for anything but text, so other codes are reported here
        // with their repr: a numeric 7 gives "The return code 7 is not text".
        if (!PyUnicode_Check(code.ptr())) {
            return failure("The return code " + text_of(nb::repr(code)) + " is not text");
        }
        return make_http_response(false, nb::int_(200), map_return_code(code), nb::none());
    } catch (const ReplyError& e) {
        return failure(e.what());
    } catch (nb::python_error& e) {
        pass_interrupts(e);
        return failure(text_of(e.value()));
    }
}

// Sends data as the JSON body itself, without the envelope that query adds. On status 200 the
// record's data is an HttpReply whose content has not been parsed.
nb::object Webcaller::post(nb::handle route, nb::handle data) {
    http::Request req;
    req.method = http::Method::Post;
    std::string error;
    if (!join_target({{"url", url}, {"path", path}, {"route", route}}, req.url, error)) return failure(error);
    if (!read_timeout(timeout, req.timeout, error)) return failure(error);
    try {
        req.body = json_dumps(data);
    } catch (nb::python_error& e) {
        pass_interrupts(e);
        return failure(text_of(e.value()));
    }
    req.headers = {{"Content-Type", "application/json"}};
    http::Result r = perform_released(*session_, req);
    return response_of(r);
}

nb::object Webcaller::get(nb::handle route, nb::handle params, nb::handle token) {
    http::Request req;
    req.method = http::Method::Get;
    std::string error;
    if (!join_target({{"url", url}, {"path", path}, {"route", route}}, req.url, error)) return failure(error);
    if (!read_timeout(timeout, req.timeout, error)) return failure(error);
    req.headers = {{"Content-Type", "application/json"}};
    if (PyUnicode_Check(token.ptr())) {
        // Header values go out as Latin-1, as HTTP/1.1 defines them.
        PyObject* b = PyUnicode_AsLatin1String(token.ptr());
        // Characters up to U+00FF become one byte each. Anything beyond, such as a Chinese
        // character, fails here, and the pending error must be cleared because a record is
        // returned instead.
        if (!b) {
            PyErr_Clear();
            return failure("The X-API-KEY value is not Latin-1 text");
        }
        req.headers.push_back({"X-API-KEY", std::string(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b))});
        Py_DECREF(b);
    } else if (PyBytes_Check(token.ptr())) {
        req.headers.push_back(
            {"X-API-KEY", std::string(PyBytes_AS_STRING(token.ptr()), PyBytes_GET_SIZE(token.ptr()))});
    } else if (!token.is_none()) {
        // None falls through every branch and sends no X-API-KEY header; other kinds are refused
        // instead of being converted with str().
        return failure("The X-API-KEY value must be text or bytes, not " + kind_of(token));
    }
    if (!params.is_none()) {
        try {
            // encode_params fails in two ways, hence the two catches: Python errors from iterating
            // or converting values, and std::invalid_argument for an entry that does not have
            // exactly two items.
            req.url = urlencode::append_query(req.url, encode_params(params));
        } catch (nb::python_error& e) {
            pass_interrupts(e);
            return failure(text_of(e.value()));
        } catch (const std::invalid_argument& e) {
            return failure(e.what());
        }
    }
    http::Result r = perform_released(*session_, req);
    return response_of(r);
}

nb::object map_return_code(nb::handle code) {
    if (!PyUnicode_Check(code.ptr())) raise_arg_type_error("return_code", "str", code);
    for (const auto& entry : http::system_codes) {
        // Codes are compared as text, so "01" does not match an entry "1". The first matching
        // entry gives the message.
        if (PyUnicode_CompareWithASCIIString(code.ptr(), entry.code) == 0) return nb::str(entry.contents);
    }
    // A code that is not in the table is kept in the message: "X1" gives "錯誤代碼X1".
    PyObject* joined = PyUnicode_Concat(nb::str("錯誤代碼").ptr(), code.ptr());
    if (!joined) throw nb::python_error();
    return nb::steal(joined);
}

}  // namespace varnex::bind
