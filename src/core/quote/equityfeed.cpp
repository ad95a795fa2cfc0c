/*
 * Builds the stock client's registration and query frames and hands them to the host within the
 * step sequences that FeedClient runs. A group supplies its kinds in fixed order, and each kind
 * becomes one frame carrying the user id, a head, its transcode and the item. What was registered
 * is kept in registrations_, which link_connected walks to send everything again and close
 * empties.
 */
#include "core/quote/equityfeed.h"

#include <vector>

#include "core/wire/frame.h"

namespace varnex::quote {

using equity::Group;
using equity::Kind;
using equity::info;

namespace {

// The request frame of kind `k` about `item` (refused when the item holds
// 0x01 or the END byte).
std::string item_frame(std::string_view userid, std::uint8_t head, Kind k, std::string_view item) {
    // A named local because the view below needs an address; it covers exactly one byte, with no
    // terminator, and ends with this call.
    const char transcode = static_cast<char>(info(k).transcode);
    return wire::equity::data(userid, head, std::string_view(&transcode, 1), item);
}

}  // namespace

Equityfeed::Equityfeed()
    : FeedClient(client::kMessageFailure, client::FailureOrder::ReportFirst, wire::equity::connecting,
                 client::CallbackFailure::Object) {}

void Equityfeed::start(EquityfeedHost& host) {
    Setup s{kLogFile, "equityfeed_default_serverip", "equityfeed_default_serverport", "auth_equityfeed",
            wire::equity::alive("API"), {}};
    s.heads.set(wire::equity::kHeadReal);
    s.heads.set(wire::equity::kHeadReply);
    // The heads are set before this because reopen takes the set-up; connect runs only when both
    // calls return true.
    if (reopen(host, s) && server_named(host)) connect(host);
}

void Equityfeed::close(EquityfeedHost& host) {
    FeedClient::close(host);
    registrations_.clear();
}

FeedOutcome Equityfeed::registration(Group group, bool subscribe, const FeedArg& item, EquityfeedHost& host) {
    const equity::Texts& t = subscribe ? info(group).sub : info(group).unsub;
    const RegistrationTexts texts{cat({t.log, item.shown}), " begin", " finished", t.exception, t.failure};
    return registration_steps(
        texts, host, [] { return std::optional<std::pair<std::int64_t, std::int64_t>>(); },
        [&]() -> std::optional<FeedOutcome> {
            const std::string& code = text_of(item);
            const std::string userid = host.userid();
            const std::uint8_t head = subscribe ? wire::equity::kRegItem : wire::equity::kUnregItem;
            // If item_frame throws for a later kind, no frame has gone out yet and registrations_
            // is unchanged.
            std::vector<std::string> frames;
            for (Kind k : equity::kinds(group)) frames.push_back(item_frame(userid, head, k, code));
            for (const std::string& f : frames) host.send(f);
            if (subscribe) {
                // Recorded after the sends, so a send that throws leaves the record as it was. A
                // code added under stock and then under otc reaches list_add once, since the
                // second add returns false.
                if (registrations_.add(group, code)) host.list_add(item);
            } else {
                // The caller's list loses the code only when its last group goes.
                if (registrations_.remove(group, code)) host.list_remove(item);
            }
            return std::nullopt;
        });
}

void Equityfeed::subscribe_lines(const std::string& listed, EquityfeedHost& host) {
    host.log(std::string(equity::text::kSubscribeBegin));
    host.log(cat({equity::text::kSubscribeList, listed}));
}

FeedOutcome Equityfeed::query(Kind k, const FeedArg& item, double timeout, EquityfeedHost& host) {
    const equity::KindInfo& ki = info(k);
    const QueryTexts texts{ki.label, cat({ki.label, " item", item.shown}), " begin", "  response"};
    return query_steps(
        texts, timeout, host, [] { return std::optional<FeedOutcome>(); },
        [&](util::SteadyClock::time_point deadline, std::string& shown) {
            const std::string& code = text_of(item);
            // Built before ask, which drops queued answers, so a refused item leaves the queue
            // alone.
            const std::string frame = item_frame(host.userid(), wire::equity::kHeadQuery, k, code);
            return host.ask(k, code, frame, deadline, shown);
        });
}

void Equityfeed::link_connected(const std::string& msg, EquityfeedHost& host) {
    link_connected_steps(msg, host, [&] {
        // Every live registration again: each code of the list, each of its
        // groups, each group's kinds in order (a copy, walked without the lock).
        const std::string userid = host.userid();
        // A code held under stock and otc_index gives two entries, hence 3 + 1 = 4 frames.
        for (const equity::Registrations::Entry& e : registrations_.all())
            for (Kind k : equity::kinds(e.group)) host.send(item_frame(userid, wire::equity::kRegItem, k, e.code));
    });
}

}  // namespace varnex::quote
