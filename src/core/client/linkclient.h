// What every client on one server link does for itself: its log and link,
// its permission, the request to connect, the server choice, its link
// events (a client adds what it sends first on a connection and what it
// reports of a lost one) and its shutdown, over client::LinkHost. A client
// adds its own set-up in start() between these steps:
//
//     void Abroadfeed::start(client::Host& host) {
//         if (!open(host, setup) || !server_named(host)) return;
//         host.open_webcaller(...);
//         connect(host);
//     }
#pragma once

#include <atomic>
#include <bitset>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/client/failure.h"
#include "core/client/host.h"
#include "core/client/servers.h"
#include "core/client/throttle.h"

namespace varnex::client {

class LinkClient {
public:
    explicit LinkClient(CallbackFailure callback_failure = CallbackFailure::Text) noexcept
        : callback_failure_(callback_failure) {}

    // Asks the link to connect (when permitted); returns at once.
    void connect(Host& host);
    // Switches the client off, ends the link (its threads with it), drops the
    // settings, closes the log.
    void close(Host& host);

    bool enabled() const noexcept { return enabled_.load(); }
    void set_enabled(bool v) noexcept { enabled_ = v; }
    const std::shared_ptr<link::Link>& link() const noexcept { return link_; }
    // When link failures are reported (`last_disconnect_seconds`, `last_disconnect_status`).
    DisconnectThrottle& throttle() noexcept { return throttle_; }
    CallbackFailure callback_failure() const noexcept { return callback_failure_; }
    // True when called on the receive thread of the client's link: the
    // thread that reads every answer of the server and runs the caller's
    // callbacks for them, so it cannot wait for an answer itself.
    bool on_receive_thread() const noexcept;

    // get_current_server / get_server_list: false (reported) while off.
    bool may_answer_servers(Host& host) { return client::may_answer_servers(enabled(), host); }
    // set_sever_by_name: on a switch (`to_server()` moved the link), connects
    // anew and logs "set_severbyname OK".
    template <class ToServer>
    Chosen choose_server(Host& host, const ServerChoice& c, const std::string& name, ToServer&& to_server) {
        const Chosen r = client::choose_server(enabled(), host, c, name, to_server);
        if (r == Chosen::Switched) {
            connect(host);
            host.log("set_severbyname OK");
        }
        return r;
    }

    // The link's disconnect event: logged, "disconnected" reported when the
    // throttle lets it through, then on_disonnected.
    void link_disconnected(const std::string& msg, LinkHost& host) {
        link_disconnected_steps(msg, host, [] {});
    }

protected:
    // The connect event: logged, the throttle told, `open()` (what the
    // client sends first on a connection), then on_connected; a failure is
    // reported and logged as "wirelink_on_connected -Exception <text>".
    template <class Open>
    void link_connected_steps(const std::string& msg, LinkHost& host, Open&& open) {
        try {
            host.log(msg);
            throttle_.connected();
            open();
            host.call_guarded(Callback::Connected);
        } catch (const std::exception& e) {
            const std::string text = "wirelink_on_connected -Exception " + host.failure_text(e);
            host.report(text);
            host.log(text);
        }
    }
    // The error event: reported as "<label><error>" when the throttle lets it
    // through, and logged before or after it as `order` says.
    void link_error_steps(const std::string& error, LinkHost& host, std::string_view label, FailureOrder order);
    // The disconnect event, with `lost()` (what the client reports of the
    // lost connection) after the log line.
    template <class Lost>
    void link_disconnected_steps(const std::string& msg, LinkHost& host, Lost&& lost) {
        host.log(msg);
        lost();
        if (throttle_.disconnected(host.interval_seconds())) host.report("disconnected");
        host.call_guarded(Callback::Disconnected);
    }

    struct Setup {
        const char* log_file;
        const char* host_key;    // settings key of the default server's address
        const char* port_key;    // and of its port
        const char* permission;  // settings flag that permits the client
        std::string keepalive;   // the link's keep-alive frame
        std::bitset<256> heads;  // heads of the frames the link accepts
    };
    // Makes the log and the link and reads the permission; true when permitted.
    bool open(Host& host, const Setup& setup);
    // True when the settings name a server; else reports and logs that the
    // client may not connect.
    bool server_named(Host& host);

    std::atomic<bool> enabled_{false};
    std::shared_ptr<link::Link> link_;
    DisconnectThrottle throttle_;

private:
    CallbackFailure callback_failure_;
};

}  // namespace varnex::client
