#include "core/quote/feedclient.h"

namespace varnex::quote {

const std::string& text_of(const FeedArg& arg) {
    if (!arg.text) throw std::invalid_argument(arg.failure);
    return *arg.text;
}

std::string FeedClient::report_caught(FeedHost& host, std::string_view label, const std::exception& e) {
    std::string text = host.failure_text(e);
    const std::string report = cat({label, text});
    host.report(report);
    host.log(report);
    return text;
}

void FeedClient::close(FeedHost& host) {
    enabled_ = false;
    // The link's threads end first, so no handler meets a half-closed client.
    host.close_link();
    host.reset_kinds();
    host.drop_settings();
    host.close_log();
}

}  // namespace varnex::quote
