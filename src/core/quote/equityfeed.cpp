#include "core/quote/equityfeed.h"

#include <stdexcept>
#include <vector>

#include "core/util/messages.h"
#include "core/wire/frame.h"

namespace varnex::quote {

using equity::Group;
using equity::Kind;
using equity::info;
using steps::cat;

namespace {

const std::string& text_of(const ItemArg& arg) {
    if (!arg.text) throw std::invalid_argument(arg.failure);
    return *arg.text;
}

// The request frame of kind `k` about `item` (refused when the item holds
// 0x01 or the END byte).
std::string item_frame(std::string_view userid, std::uint8_t head, Kind k, std::string_view item) {
    const char transcode = static_cast<char>(info(k).transcode);
    return wire::equity::data(userid, head, std::string_view(&transcode, 1), item);
}

}  // namespace

void Equityfeed::start(EquityfeedHost& host) {
    // A repeated start never leaves a second link running or a log open.
    host.close_link();
    host.close_log();
    Setup s{kLogFile, "equityfeed_default_serverip", "equityfeed_default_serverport", "auth_equityfeed",
            wire::equity::alive("API"), {}};
    s.heads.set(wire::equity::kHeadReal);
    s.heads.set(wire::equity::kHeadReply);
    if (open(host, s) && server_named(host)) connect(host);
}

void Equityfeed::close(EquityfeedHost& host) {
    enabled_ = false;
    // The link's threads end first, so no handler meets a half-closed client.
    host.close_link();
    registrations_.clear();
    host.reset_lists();
    host.drop_settings();
    host.close_log();
}

steps::Outcome Equityfeed::registration(Group group, bool subscribe, const ItemArg& item, EquityfeedHost& host) {
    const equity::Texts& t = subscribe ? info(group).sub : info(group).unsub;
    try {
        if (!enabled_) {
            host.report(std::string(messages::kNotAllowed));
            return {false, std::string(messages::kNotAllowed)};
        }
        host.log(cat({t.log, item.shown, " begin"}));
        const std::string& code = text_of(item);
        const std::string userid = host.userid();
        const std::uint8_t head = subscribe ? wire::equity::kRegItem : wire::equity::kUnregItem;
        std::vector<std::string> frames;
        for (Kind k : equity::kinds(group)) frames.push_back(item_frame(userid, head, k, code));
        for (const std::string& f : frames) host.send(f);
        if (subscribe) {
            if (registrations_.add(group, code)) host.list_add(item);
        } else {
            if (registrations_.remove(group, code)) host.list_remove(item);
        }
        host.log(cat({t.log, item.shown, " finished"}));
        return {true, ""};
    } catch (const std::exception& e) {
        const std::string text = host.failure_text(e);
        const std::string report = cat({t.exception, text});
        host.report(report);
        host.log(report);
        return {false, cat({t.failure, text})};
    }
}

void Equityfeed::subscribe_lines(const std::string& listed, EquityfeedHost& host) {
    host.log(std::string(equity::text::kSubscribeBegin));
    host.log(cat({equity::text::kSubscribeList, listed}));
}

steps::Outcome Equityfeed::query(Kind k, const ItemArg& item, double timeout, EquityfeedHost& host) {
    const equity::KindInfo& ki = info(k);
    const steps::QueryTexts texts{cat({ki.label, " item", item.shown}), "  response", ki.label};
    // No answer carries an end mark, so a query never ends Empty.
    return steps::query(*this, host, texts, timeout, "", [&](util::SteadyClock::time_point deadline, std::string& shown) {
        const std::string& code = text_of(item);
        const std::string frame = item_frame(host.userid(), wire::equity::kHeadQuery, k, code);
        return host.ask(k, code, frame, deadline, shown);
    });
}

void Equityfeed::link_connected(const std::string& msg, EquityfeedHost& host) {
    steps::link_connected(*this, host, msg, [&] {
        const std::string userid = host.userid();
        host.send(wire::equity::connecting(userid));
        // Every live registration again: each code of the list, each of its
        // groups, each group's kinds in order (a copy, walked without the lock).
        for (const equity::Registrations::Entry& e : registrations_.all())
            for (Kind k : equity::kinds(e.group)) host.send(item_frame(userid, wire::equity::kRegItem, k, e.code));
    });
}

void Equityfeed::link_disconnected(const std::string& msg, EquityfeedHost& host) {
    steps::link_disconnected(*this, host, msg);
}

void Equityfeed::link_error(const std::string& error, EquityfeedHost& host) {
    steps::link_error(*this, host, error, "wirelink_on_message -Exception ");
}

}  // namespace varnex::quote
