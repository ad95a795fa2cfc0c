#include "core/client/linkclient.h"

#include "core/link/link.h"

namespace varnex::client {

bool LinkClient::open(Host& host, const Setup& setup) {
    host.open_log(setup.log_file);
    link_ = host.open_link(setup.host_key, setup.port_key, setup.keepalive, setup.heads);
    enabled_ = host.permitted(setup.permission);
    return enabled_;
}

bool LinkClient::server_named(Host& host) {
    if (link_->host()) return true;
    host.report(kNoConnection);
    host.log(kNoConnection);
    return false;
}

void LinkClient::connect(Host& host) {
    if (!enabled_) return;
    host.log("connecting to server " + host.link_address());
    host.connect_link();
}

bool LinkClient::on_receive_thread() const noexcept {
    if (!link_) return false;
    const std::shared_ptr<const link::ThreadState> t = link_->receive_thread();
    // A thread that has ended may leave its id to a new one: the receive
    // thread is this one only while it still runs.
    return t && t->current() && t->alive();
}

void LinkClient::link_error_steps(const std::string& error, LinkHost& host, std::string_view label,
                                  FailureOrder order) {
    if (order == FailureOrder::LogFirst) host.log(error);
    if (throttle_.error_reportable(host.interval_seconds())) host.report(std::string(label) + error);
    if (order == FailureOrder::ReportFirst) host.log(error);
}

void LinkClient::close(Host& host) {
    enabled_ = false;
    // The link's threads end first, so no handler meets a half-closed client.
    host.close_link();
    host.drop_settings();
    host.close_log();
}

}  // namespace varnex::client
