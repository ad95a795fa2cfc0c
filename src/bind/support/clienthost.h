// The host side of the entry object's clients: what client::Host asks for,
// given by the client's own Python attributes (its log, its link, its HTTP
// clients, its limiter, the session settings, the caller's callbacks).
//
// Every call needs the GIL. Used by the seven client modules.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "bind/support/args.h"
#include "core/client/host.h"

namespace varnex::bind {

namespace nb = nanobind;

class ClientHost final : public client::Host {
public:
    explicit ClientHost(nb::handle self) : self_(self) {}

    void open_log(const char* file_name) override;
    void log(const std::string& line) override;
    void close_log() override;
    void report(const std::string& text) override;
    void notify(const char* callback) override;
    bool permitted(const char* flag) override;
    bool setting_is_none(const char* key) override;
    std::string setting_text(const char* key) override;
    void drop_settings() override;
    std::shared_ptr<link::Link> open_link(const char* host_key, const char* port_key, const std::string& keepalive,
                                          const std::bitset<256>& heads) override;
    std::string link_address() override;
    void connect_link() override;
    void close_link() override;
    void open_webcaller(const char* attribute, const char* base_key, const char* path) override;
    std::pair<bool, std::string> connect_test() override;
    void open_limiter(const char* count_key, long window_ms) override;

private:
    nb::object setting(const char* key);
    nb::handle self_;
};

// A client's own host interface (Base derives from client::Host) whose
// common part is the shared host's; the client adds its own methods.
template <class Base>
class HostOver : public Base {
public:
    explicit HostOver(nb::handle self) : client_(self) {}

    void open_log(const char* file_name) override { client_.open_log(file_name); }
    void log(const std::string& line) override { client_.log(line); }
    void close_log() override { client_.close_log(); }
    void report(const std::string& text) override { client_.report(text); }
    void notify(const char* callback) override { client_.notify(callback); }
    bool permitted(const char* flag) override { return client_.permitted(flag); }
    bool setting_is_none(const char* key) override { return client_.setting_is_none(key); }
    std::string setting_text(const char* key) override { return client_.setting_text(key); }
    void drop_settings() override { client_.drop_settings(); }
    std::shared_ptr<link::Link> open_link(const char* host_key, const char* port_key, const std::string& keepalive,
                                          const std::bitset<256>& heads) override {
        return client_.open_link(host_key, port_key, keepalive, heads);
    }
    std::string link_address() override { return client_.link_address(); }
    void connect_link() override { client_.connect_link(); }
    void close_link() override { client_.close_link(); }
    void open_webcaller(const char* attribute, const char* base_key, const char* path) override {
        client_.open_webcaller(attribute, base_key, path);
    }
    std::pair<bool, std::string> connect_test() override { return client_.connect_test(); }
    void open_limiter(const char* count_key, long window_ms) override { client_.open_limiter(count_key, window_ms); }

protected:
    ClientHost client_;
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
        [](W& c, double v) { c.core.throttle().set_last_seconds(v); });
    cls.def_prop_rw(
        "last_disconnect_status", [](W& c) { return c.core.throttle().reported(); },
        [](W& c, bool v) { c.core.throttle().set_reported(v); });
}

// Sets each named attribute of a new client to none.
void set_none(nb::handle self, std::initializer_list<const char*> names);

// Puts into `m` the names a client module uses from the library's other
// modules ({"varnex.core.webcaller", "Webcaller"}, ...).
void take_names(nb::module_& m, std::initializer_list<std::pair<const char*, const char*>> names);

// The methods of a client whose core is a client::LinkClient and whose own
// traffic is not built yet (W holds it as `core`): `_enabled`, start(),
// _connect(), close(), the link's four event handlers (each written to the
// log) and a `_wirelink_on_message` that takes a frame and does nothing.
template <class W>
void def_link_client(nb::class_<W>& cls) {
    using Self = nb::pointer_and_handle<W>;
    auto event = [](Self ph, nb::handle error) {
        ClientHost host(ph.h);
        ph.p->core.link_event(host, text_of(error));
    };
    cls.def_prop_rw(
           "_enabled", [](W& c) { return c.core.enabled(); }, [](W& c, bool v) { c.core.set_enabled(v); })
        .def("start",
             [](Self ph) {
                 ClientHost host(ph.h);
                 ph.p->core.start(host);
             })
        .def("_connect",
             [](Self ph) {
                 ClientHost host(ph.h);
                 ph.p->core.connect(host);
             })
        .def("close",
             [](Self ph) {
                 ClientHost host(ph.h);
                 ph.p->core.close(host);
             })
        .def("_wirelink_on_connected", event, nb::arg("error").none())
        .def("_wirelink_on_disconnected", event, nb::arg("error").none())
        .def("_wirelink_on_alive", event, nb::arg("error").none())
        .def("_wirelink_on_error", event, nb::arg("error").none())
        .def("_wirelink_on_message", [](W&, nb::handle) {}, nb::arg("data").none());
}

}  // namespace varnex::bind
