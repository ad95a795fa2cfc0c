/*
 * Carries out a client's host steps by reading, calling and replacing attributes of the Python
 * object behind self_. The host keeps no state of its own: the logger, link, web caller, limiter
 * and settings are looked up by name at each call, so a replaced attribute takes effect at once.
 * self_ is a borrowed handle, so the client must outlive the host. open_link() has to store
 * `_wirelink` before link_address() or connect_link() can use it, and steps that read a setting
 * must run before drop_settings().
 */
#include "bind/support/clienthost.h"
#include "bind/support/imported.h"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "bind/support/args.h"
#include "bind/support/linkhandler.h"

namespace varnex::bind {

namespace {

// The library's classes that clients make, looked up once. Never released:
// they live as long as the process.
VARNEX_IMPORTED(logger_type, "varnex.core.logger", "BackgroundLogger")
VARNEX_IMPORTED(wirelink_type, "varnex.core.wirelink", "Wirelink")
VARNEX_IMPORTED(webcaller_type, "varnex.core.webcaller", "Webcaller")
VARNEX_IMPORTED(limiter_type, "varnex.core.limiter", "Limiter")
VARNEX_IMPORTED(getcwd, "os", "getcwd")

bool truth(nb::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    // A negative result means the object's own truth test raised; that error is passed on rather
    // than read as false.
    if (r < 0) throw nb::python_error();
    return r == 1;
}

}  // namespace

nb::object ClientHost::setting(const char* key) {
    return nb::getattr(nb::getattr(self_, "_usersettings"), key);
}

void ClientHost::open_log(const char* file_name) {
    // The directory is taken when the log is opened: with /srv/app as the working directory it is
    // /srv/app/logs. A later change of directory does not alter this string.
    std::string dir = nb::cast<std::string>(getcwd()()) + "/logs";
    nb::setattr(self_, "logger", logger_type()(dir, nb::arg("log_file_name") = file_name));
}

void ClientHost::log(const std::string& line) {
    nb::object log = nb::getattr(self_, "logger");
    if (!log.is_none()) log.attr("log")(line);
}

void ClientHost::close_log() {
    nb::object log = nb::getattr(self_, "logger");
    if (truth(log)) log.attr("close")();
}

void ClientHost::report(const std::string& text) {
    nb::object cb = nb::getattr(self_, "on_error");
    if (!cb.is_none()) cb(text);
}

void ClientHost::notify(const char* callback) {
    nb::object cb = nb::getattr(self_, callback);
    if (!cb.is_none()) cb();
}

// An identity test: only the True object permits. A setting of 1 or a non-empty string is refused,
// although both are truthy.
bool ClientHost::permitted(const char* flag) { return setting(flag).ptr() == Py_True; }

bool ClientHost::setting_is_none(const char* key) { return setting(key).is_none(); }

std::string ClientHost::setting_text(const char* key) { return text_of(setting(key)); }

// The attribute stays but holds None, so a later setting() call fails with AttributeError on the
// missing key.
void ClientHost::drop_settings() { nb::setattr(self_, "_usersettings", nb::none()); }

std::shared_ptr<link::Link> ClientHost::open_link(const char* host_key, const char* port_key,
                                                  const std::string& keepalive, const std::bitset<256>& heads) {
    nb::object settings = nb::getattr(self_, "_usersettings");
    nb::object accept = nb::steal(PySet_New(nullptr));
    if (!accept.is_valid()) throw nb::python_error();
    for (size_t h = 0; h < heads.size(); ++h) {
        if (!heads.test(h)) continue;
        const char c = static_cast<char>(h);
        // Each set bit becomes a one-byte bytes object: bit 65 adds b"A", bit 200 adds b"\xc8".
        // The explicit length of 1 keeps bit 0 as b"\x00" instead of an empty value.
        if (PySet_Add(accept.ptr(), nb::bytes(&c, 1).ptr()) != 0) throw nb::python_error();
    }
    nb::object w = wirelink_type()(
        settings.attr(host_key), settings.attr(port_key), nb::bytes(keepalive.data(), keepalive.size()), accept,
        nb::arg("on_connected") = self_.attr("_wirelink_on_connected"),
        nb::arg("on_disonnected") = self_.attr("_wirelink_on_disconnected"),
        nb::arg("on_alive") = self_.attr("_wirelink_on_alive"),
        nb::arg("on_message") = self_.attr("_wirelink_on_message"),
        nb::arg("on_error") = self_.attr("_wirelink_on_error"));
    // Stored only after construction succeeded, so a missing setting or handler raises and leaves
    // the previous `_wirelink` in place.
    nb::setattr(self_, "_wirelink", w);
    return nb::cast<Wirelink&>(w).link;
}

std::string ClientHost::link_address() {
    nb::object w = nb::getattr(self_, "_wirelink");
    return text_of(w.attr("host")) + " " + text_of(w.attr("port"));
}

void ClientHost::connect_link() { nb::getattr(self_, "_wirelink").attr("connect")(); }

void ClientHost::close_link() {
    nb::object w = nb::getattr(self_, "_wirelink");
    if (truth(w)) w.attr("close")();
}

void ClientHost::open_webcaller(const char* attribute, const char* base_key, const char* path) {
    nb::setattr(self_, attribute, webcaller_type()(setting(base_key), path));
}

std::pair<bool, std::string> ClientHost::connect_test() {
    nb::object r = nb::getattr(self_, "webcaller").attr("connect_test")();
    // The text is that of the whole result object, not of its `ok` field, and is filled in for
    // success and failure alike.
    return {truth(r.attr("ok")), text_of(r)};
}

void ClientHost::open_limiter(const char* count_key, long window_ms) {
    nb::setattr(self_, "_limmiter", limiter_type()(setting(count_key), window_ms));
}

void set_none(nb::handle self, std::initializer_list<const char*> names) {
    for (const char* n : names) nb::setattr(self, n, nb::none());
}

void take_names(nb::module_& m, std::initializer_list<std::pair<const char*, const char*>> names) {
    // The object is copied into `m` under the same name at import time; rebinding it later in its
    // source module does not change `m`.
    for (const auto& [module, name] : names) m.attr(name) = nb::module_::import_(module).attr(name);
}

}  // namespace varnex::bind
