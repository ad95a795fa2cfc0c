/*
 * Implements the attribute side of the client host as free functions on a client handle, so that
 * every ClientHostOf instantiation shares one body. Each call finds the logger, link, settings or
 * callback by name on the client, and the open functions store what they make back there for later
 * calls. The link must be opened before its address is read or it is connected, and settings can
 * be read only until drop_settings(). The rest reads typed values from a settings object and
 * builds the Python answers to a server choice.
 */
#include "bind/support/calls/imported.h"
#include "bind/support/clients/clienthost.h"

#include <nanobind/stl/shared_ptr.h>

#include <cmath>
#include <nanobind/stl/string.h>

#include "bind/support/calls/args.h"
#include "bind/support/io/linkhandler.h"
#include "bind/support/text/text.h"
#include "core/util/messages.h"

namespace varnex::bind {

namespace {

// The library's classes that clients make, looked up once. Never released:
// they live as long as the process.
VARNEX_IMPORTED(logger_type, "varnex.core.logger", "BackgroundLogger")
VARNEX_IMPORTED(wirelink_type, "varnex.core.wirelink", "Wirelink")
VARNEX_IMPORTED(webcaller_type, "varnex.core.webcaller", "Webcaller")
VARNEX_IMPORTED(limiter_type, "varnex.core.limiter", "Limiter")
VARNEX_IMPORTED(getcwd, "os", "getcwd")

}  // namespace

namespace client_attrs {

namespace {

nb::object setting(nb::handle self, const char* key) {
    // The name is interned once for all clients, as this look-up is shared by every settings read;
    // the key itself is still looked up as plain text.
    static const AttrName settings("_usersettings");
    return nb::getattr(get_attr(self, settings), key);
}

}  // namespace

void open_log(nb::handle self, const char* file_name) {
    std::string dir = nb::cast<std::string>(getcwd()()) + "/logs";
    nb::setattr(self, "logger", logger_type()(dir, nb::arg("log_file_name") = file_name));
}

void log(nb::handle self, std::string_view line) {
    static const AttrName logger("logger");
    nb::object log = get_attr(self, logger);
    // Only None means no log here, whereas close_log() skips any falsy logger.
    if (!log.is_none()) write_log(log, line);
}

void close_log(nb::handle self) {
    nb::object log = nb::getattr(self, "logger");
    if (truth(log)) log.attr("close")();
}

void report(nb::handle self, std::string_view text) {
    static const AttrName on_error("on_error");
    report_to(get_attr(self, on_error), text);
}

void report_value(nb::handle self, nb::handle value) {
    // Passes the object on as it is, where report() passes text, so the callback's receiver can
    // get the failure itself.
    static const AttrName on_error("on_error");
    report_value_to(get_attr(self, on_error), value);
}

void notify(nb::handle self, client::Callback callback) {
    nb::object cb = nb::getattr(self, callback_name(callback));
    // A callback left at None is skipped; an exception raised by a set one travels back to the
    // caller.
    if (!cb.is_none()) cb();
}

// Compares with the True object itself, so a missing flag raises and a truthy value such as 1
// counts as not permitted.
bool permitted(nb::handle self, const char* flag) { return setting(self, flag).ptr() == Py_True; }

bool setting_is_none(nb::handle self, const char* key) { return setting(self, key).is_none(); }

std::string setting_text(nb::handle self, const char* key) { return text_of(setting(self, key)); }

void drop_settings(nb::handle self) { nb::setattr(self, "_usersettings", nb::none()); }

std::shared_ptr<link::Link> open_link(nb::handle self, const char* host_key, const char* port_key,
                                      const std::string& keepalive, const std::bitset<256>& heads) {
    nb::object settings = nb::getattr(self, "_usersettings");
    nb::object accept = nb::steal(PySet_New(nullptr));
    if (!accept.is_valid()) throw nb::python_error();
    // Turns the 256-bit table into a Python set of single bytes. With bits 48 and 255 set, the
    // link receives {b"0", b"\xff"}; an empty table gives an empty set.
    for (size_t h = 0; h < heads.size(); ++h) {
        if (!heads.test(h)) continue;
        const char c = static_cast<char>(h);
        if (PySet_Add(accept.ptr(), nb::bytes(&c, 1).ptr()) != 0) throw nb::python_error();
    }
    nb::object w = wirelink_type()(
        settings.attr(host_key), settings.attr(port_key), nb::bytes(keepalive.data(), keepalive.size()), accept,
        nb::arg("on_connected") = self.attr("_wirelink_on_connected"),
        nb::arg("on_disonnected") = self.attr("_wirelink_on_disconnected"),
        nb::arg("on_alive") = self.attr("_wirelink_on_alive"),
        nb::arg("on_message") = self.attr("_wirelink_on_message"),
        nb::arg("on_error") = self.attr("_wirelink_on_error"));
    nb::setattr(self, "_wirelink", w);
    // The returned pointer shares ownership of the link inside the Python object, so the core can
    // keep using it even if `_wirelink` is replaced.
    return nb::cast<Wirelink&>(w).link;
}

std::string link_address(nb::handle self) {
    nb::object w = nb::getattr(self, "_wirelink");
    return text_of(w.attr("host")) + " " + text_of(w.attr("port"));
}

void connect_link(nb::handle self) { nb::getattr(self, "_wirelink").attr("connect")(); }

void close_link(nb::handle self) {
    nb::object w = nb::getattr(self, "_wirelink");
    // Does nothing when `_wirelink` is None, as it can be before a link is opened; the attribute
    // must exist all the same.
    if (truth(w)) w.attr("close")();
}

void open_webcaller(nb::handle self, const char* attribute, const char* base_key, const char* path) {
    nb::setattr(self, attribute, webcaller_type()(setting(self, base_key), path));
}

std::pair<bool, std::string> connect_test(nb::handle self) {
    nb::object r = nb::getattr(self, "webcaller").attr("connect_test")();
    // `ok` may be any object with a truth value; the second half describes the complete result.
    return {truth(r.attr("ok")), text_of(r)};
}

void open_limiter(nb::handle self, const char* count_key, long window_ms) {
    nb::setattr(self, "_limmiter", limiter_type()(setting(self, count_key), window_ms));
}

std::string userid(nb::handle settings) {
    nb::object v = settings.attr("userid");
    if (!PyUnicode_Check(v.ptr())) raise_arg_type_error("userid", "str", v);
    // The characters are copied into a string while `v` is still alive, so the result does not
    // depend on the Python object.
    return std::string(utf8_of(v).view);
}

double interval_seconds(nb::handle settings) {
    // Infinity is the answer for every unusable value, so callers need no separate flag for a
    // missing interval.
    if (!is_set(settings)) return INFINITY;
    PyObject* v = PyObject_GetAttrString(settings.ptr(), "intervalSeconds");
    if (!v) {
        // The failed look-up left an exception set; it must be cleared because this function
        // reports failure by its return value.
        PyErr_Clear();
        return INFINITY;
    }
    double d = INFINITY;
    // Exact types are not required, so True counts as 1.0, while the text "30" is ignored and
    // leaves infinity.
    if (PyLong_Check(v) || PyFloat_Check(v)) {
        d = PyFloat_AsDouble(v);
        // -1.0 is both a legal value and the error mark, so only a pending exception tells them
        // apart. An int too large for a double ends here and becomes infinity.
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            d = INFINITY;
        }
    }
    Py_DECREF(v);
    // NaN would make every comparison with it false, so it is turned into infinity too. Zero and
    // negative numbers pass unchanged.
    return std::isnan(d) ? INFINITY : d;
}

// Disconnected and ServiceLost map to two different attributes whose names differ by one letter,
// so a client must provide each one that may be notified.
const char* callback_name(client::Callback callback) {
    switch (callback) {
        case client::Callback::Connected:
            return "on_connected";
        case client::Callback::Disconnected:
            return "on_disonnected";
        case client::Callback::ServiceLost:
            return "on_disconnected";
    }
    // Reached only by a value outside the enumerators above; it keeps the function from ending
    // without a result.
    return "on_connected";
}

}  // namespace client_attrs

void set_none(nb::handle self, std::initializer_list<const char*> names) {
    for (const char* n : names) nb::setattr(self, n, nb::none());
}

void take_names(nb::module_& m, std::initializer_list<std::pair<const char*, const char*>> names) {
    // Importing runs the source module if it is not loaded yet, so its import errors surface while
    // `m` is being set up.
    for (const auto& [module, name] : names) m.attr(name) = nb::module_::import_(module).attr(name);
}

nb::object not_allowed_pair() { return nb::make_tuple(false, py_str(messages::kNotAllowed)); }

// For a name not in the list, pairs gives (False, unknown) and plain gives False. A refusal gives
// the not-allowed pair or None, which keeps it distinct from False for plain callers.
nb::object server_choice_answer(client::Chosen outcome, ServerAnswers answers, std::string_view unknown) {
    const bool plain = answers == ServerAnswers::plain;
    switch (outcome) {
        case client::Chosen::Refused:
            return plain ? nb::none() : not_allowed_pair();
        case client::Chosen::Unknown:
            // The explicit nb::object gives both branches a common type; a bool_ and a tuple do
            // not convert to each other.
            return plain ? nb::object(nb::bool_(false)) : nb::make_tuple(false, py_str(unknown));
        case client::Chosen::Switched:
            break;
    }
    return plain ? nb::object(nb::bool_(true)) : nb::make_tuple(true, "");
}

}  // namespace varnex::bind
