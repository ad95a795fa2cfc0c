// The host side of the entry object's clients: what client::Host asks for,
// given by the client's own Python attributes (its log, its link, its HTTP
// clients, its limiter, the session settings, the caller's callbacks).
//
// One implementation for every client. A client whose core asks more of its
// host (a host interface derived from client::Host, such as
// quote::HomefeedHost) derives its binding's host from ClientHostOf<that
// interface> and adds only what is its own; a client that needs no more uses
// ClientHost. The attributes may be plain Python attributes or properties
// over C++ members: they are reached by name either way.
//
// Every call needs the GIL. Used by the seven client modules.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string_view>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "core/client/host.h"
#include "core/client/servers.h"

namespace varnex::bind {

namespace nb = nanobind;

// An attribute name made an interned str once (never released): look-ups
// on a hot path make no text objects. Make them static.
struct AttrName {
    PyObject* s;
    explicit AttrName(const char* text) : s(PyUnicode_InternFromString(text)) {}
};
// obj.<name>; the interpreter's own AttributeError when it has none.
inline nb::object get_attr(nb::handle obj, const AttrName& name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name.s);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// The attribute side of each client::Host step, on the client `self`.
namespace client_attrs {
void open_log(nb::handle self, const char* file_name);
void log(nb::handle self, std::string_view line);
void close_log(nb::handle self);
void report(nb::handle self, std::string_view text);
void report_value(nb::handle self, nb::handle value);  // any value (a failure itself)
void notify(nb::handle self, client::Callback callback);
bool permitted(nb::handle self, const char* flag);
bool setting_is_none(nb::handle self, const char* key);
std::string setting_text(nb::handle self, const char* key);
void drop_settings(nb::handle self);
std::shared_ptr<link::Link> open_link(nb::handle self, const char* host_key, const char* port_key,
                                      const std::string& keepalive, const std::bitset<256>& heads);
std::string link_address(nb::handle self);
void connect_link(nb::handle self);
void close_link(nb::handle self);
void open_webcaller(nb::handle self, const char* attribute, const char* base_key, const char* path);
std::pair<bool, std::string> connect_test(nb::handle self);
void open_limiter(nb::handle self, const char* count_key, long window_ms);

// What every link client reads of its settings object (client::LinkHost):
// the user id as text (the interpreter's argument type error otherwise), and
// the report interval, infinite when the settings are gone or give no number.
std::string userid(nb::handle settings);
double interval_seconds(nb::handle settings);
// The attribute that holds a client's callback.
const char* callback_name(client::Callback callback);
}  // namespace client_attrs

template <class Interface>
class ClientHostOf : public Interface {
public:
    explicit ClientHostOf(nb::handle self) : self_(self) {}

    void open_log(const char* file_name) override { client_attrs::open_log(self_, file_name); }
    void log(const std::string& line) override { client_attrs::log(self_, line); }
    void close_log() override { client_attrs::close_log(self_); }
    void report(const std::string& text) override { client_attrs::report(self_, text); }
    void notify(client::Callback callback) override { client_attrs::notify(self_, callback); }
    bool permitted(const char* flag) override { return client_attrs::permitted(self_, flag); }
    bool setting_is_none(const char* key) override { return client_attrs::setting_is_none(self_, key); }
    std::string setting_text(const char* key) override { return client_attrs::setting_text(self_, key); }
    void drop_settings() override { client_attrs::drop_settings(self_); }
    std::shared_ptr<link::Link> open_link(const char* host_key, const char* port_key, const std::string& keepalive,
                                          const std::bitset<256>& heads) override {
        return client_attrs::open_link(self_, host_key, port_key, keepalive, heads);
    }
    std::string link_address() override { return client_attrs::link_address(self_); }
    void connect_link() override { client_attrs::connect_link(self_); }
    void close_link() override { client_attrs::close_link(self_); }
    void open_webcaller(const char* attribute, const char* base_key, const char* path) override {
        client_attrs::open_webcaller(self_, attribute, base_key, path);
    }
    std::pair<bool, std::string> connect_test() override { return client_attrs::connect_test(self_); }
    void open_limiter(const char* count_key, long window_ms) override {
        client_attrs::open_limiter(self_, count_key, window_ms);
    }

protected:
    nb::handle self_;
};

class ClientHost final : public ClientHostOf<client::Host> {
public:
    using ClientHostOf::ClientHostOf;
};

// The throttle of a client's link-failure reports as the attributes
// `last_disconnect_seconds` (0 until the first disconnect, then wall-clock
// seconds) and `last_disconnect_status` (reported since the last connect).
// W holds the client's core (a client::LinkClient) as `core`.
template <class W>
void def_disconnect_throttle(nb::class_<W>& cls) {
    cls.def_prop_rw(
        "last_disconnect_seconds",
        [](W& c) -> nb::object {
            const double v = c.core.throttle().last_seconds();
            if (v == 0) return nb::int_(0);
            return nb::float_(v);
        },
        [](W& c, double v) { c.core.throttle().set_last_seconds(v); },
        nb::for_getter(nb::sig("def last_disconnect_seconds(self, /) -> float")));
    cls.def_prop_rw(
        "last_disconnect_status", [](W& c) { return c.core.throttle().reported(); },
        [](W& c, bool v) { c.core.throttle().set_reported(v); });
}

// The client's limiter `_limmiter`: one more call in its window? Refused
// only when its check answers a value equal to false.
bool limiter_allows(nb::handle self);

// (False, "不允許操作!"): a server choice or account call's answer when the
// client may not operate.
nb::object not_allowed_pair();

// How a client's set_sever_by_name answers: pairs (the domestic quote
// client: (True, ""), (False, <unknown name>), the refusal's pair) or plain
// values (True, False, None when refused).
enum class ServerAnswers { pairs, plain };

// set_sever_by_name's answer to the core's outcome; `unknown`: the text of
// the pair for a name the list does not hold.
nb::object server_choice_answer(client::Chosen outcome, ServerAnswers answers, std::string_view unknown);

// Sets each named attribute of a new client to none.
void set_none(nb::handle self, std::initializer_list<const char*> names);

// Puts into `m` the names a client module uses from the library's other
// modules ({"varnex.core.webcaller", "Webcaller"}, ...).
void take_names(nb::module_& m, std::initializer_list<std::pair<const char*, const char*>> names);

}  // namespace varnex::bind
