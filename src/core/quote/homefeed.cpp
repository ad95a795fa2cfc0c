/*
 * Builds and sends the item frames that register, unregister and query domestic quotes.
 * `registration` finds the wording and the kinds of an operation in a constant table, sends the
 * frames and then updates the registries, which the host owns. `link_connected` reads those
 * registries to register their products again, so what a registration leaves there decides what a
 * later connection asks for. A query touches no registry and waits for its one answer through the
 * host. The shared step functions receive the work of each operation as lambdas.
 */
#include "core/quote/homefeed.h"

#include <array>
#include <span>
#include <stdexcept>

#include "core/link/link.h"
#include "core/quote/barhistory.h"
#include "core/product/productid.h"
#include "core/util/messages.h"
#include "core/wire/frame.h"

namespace varnex::quote {

using home::Kind;
using home::info;

namespace {

// One row per operation. Only the first `count` entries of `kinds` are meant; the rest are filler.
struct RegistrationInfo {
    bool subscribe;
    std::string_view label;  // begin label, also of the finished line
    std::string_view end_word;
    std::string_view failure_label;
    std::string_view failure_prefix;
    std::array<Kind, 4> kinds;  // codes and registries, in order; the first counts for the limit
    std::size_t count;
    bool index;  // the caller gives the product kind
};

constexpr std::string_view kSubscribeFailed = "註冊發生失敗 ";
constexpr std::string_view kUnsubscribeFailed = "反註冊發生失敗 ";

constexpr std::array<Kind, 4> kTradeAndBook{Kind::i020, Kind::i080, Kind::i022, Kind::i082};
// Fills all four slots with `k`, so a row of one kind needs `count` 1 or the same frame would go
// out repeatedly.
constexpr std::array<Kind, 4> one(Kind k) { return {k, k, k, k}; }

// Indexed by the value of `Registration`, so rows and enumerators must keep the same order:
// `subscribe_open` is 4 and takes the fifth row, kind i023. A new enumerator needs its row at the
// same position.
constexpr std::array<RegistrationInfo, 10> kRegistrations{{
    {true, "subscribe_tradebidoffer productid", " finished", "subscribe_tradebidoffer -Exception ",
     kSubscribeFailed, kTradeAndBook, 4, false},
    {false, "unsubscribe_tradebidoffer productid", " finished", "unsubscribe_tradebidoffer -Exception ",
     "反註冊發生錯誤 ", kTradeAndBook, 4, false},
    {true, "subscribe_highlow productid", " finished", "subscribe_highlow -Exception ", kSubscribeFailed,
     one(Kind::i021), 1, false},
    {false, "unsubscribe_highlow productid", " finished", "unsubscribe_highlow -Exception ", kUnsubscribeFailed,
     one(Kind::i021), 1, false},
    {true, "subscribe_open productid", " finished", "subscribe_open -Exception ", kSubscribeFailed,
     one(Kind::i023), 1, false},
    {false, "unsubscribe_open productid", " finished", "unsubscribe_open -Exception ", kUnsubscribeFailed,
     one(Kind::i023), 1, false},
    {true, "subscribe_indexdata kind", " fineshed", "subscribe_indexdata -Exception ", kSubscribeFailed,
     one(Kind::i060), 1, true},
    {false, "unsubscribe_indexdata kind", " fineshed", "unsubscribe__indexdata -Exception ", kUnsubscribeFailed,
     one(Kind::i060), 1, true},
    {true, "subscribe_settle productid", " finished", "subscribe_settle -Exception ", kSubscribeFailed,
     one(Kind::i072), 1, false},
    {false, "unsubscribe_settle productid", " finished", "unsubscribe_settle -Exception ", kUnsubscribeFailed,
     one(Kind::i072), 1, false},
}};

// The product kind of an id, as a one-character text.
std::string product_kind_of(const FeedArg& id) { return std::string(1, product::product_kind(text_of(id))); }

// Tells whether an operation has an X form at all. Settlement (i072) has none, so an X product is
// registered there with plain code "72"; without this test the send loop would skip its only kind
// and send nothing.
bool has_x_code(std::span<const Kind> kinds) {
    for (Kind k : kinds)
        if (!info(k).xcode.empty()) return true;
    return false;
}

// The item frame of kind `k` for one product: the X form when `x`, else the plain one.
std::string item_frame(HomefeedHost& host, std::uint8_t head, Kind k, bool x, std::string_view productkind,
                       std::string_view id) {
    // `x` may be true only for a kind that has an X code; otherwise the frame would carry an empty
    // code. The callers test this first.
    const std::string userid = host.userid();
    if (x) return wire::quote::xdata(userid, head, info(k).xcode, productkind, id);
    return wire::quote::data(userid, head, info(k).code, productkind, id);
}

}  // namespace

// ---- set-up and shutdown ---------------------------------------------------------

void Homefeed::start(HomefeedHost& host) {
    Setup s{kLogFile, "homefeed_default_serverip", "homefeed_default_serverport", "auth_homefeed",
            wire::quote::alive("API"), {}};
    s.heads.set(wire::quote::kHeadReal);
    s.heads.set(wire::quote::kHeadQuery);
    // The server is looked up only after a successful reopen; if either step says no, neither the
    // web caller nor the connection is opened.
    if (!reopen(host, s) || !server_named(host)) return;
    host.open_webcaller("technicalanalysisclient", "technical_analysis_ip", bars::kHomeBars.route);
    connect(host);
}

// ---- registrations ---------------------------------------------------------------

FeedOutcome Homefeed::registration(Registration op, const FeedArg& id, const FeedArg* kind, HomefeedHost& host) {
    // `kind` is dereferenced for the index pair only, so it may be null for the other operations
    // but must be given for those two.
    const RegistrationInfo& o = kRegistrations[static_cast<std::size_t>(op)];
    const std::span<const Kind> kinds(o.kinds.data(), o.count);
    const RegistrationTexts texts{
        o.index ? cat({o.label, kind->shown, " index", id.shown}) : cat({o.label, id.shown}), " begin", o.end_word,
        o.failure_label, o.failure_prefix};
    // Unregistering has no limit. For trade and book the size of the i020 registry stands for all
    // four kinds, so a product counts once, not four times.
    auto limit = [&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        if (!o.subscribe) return std::nullopt;
        return std::pair{static_cast<std::int64_t>(host.registry_size(kinds[0])), host.max_reg_counts()};
    };
    return registration_steps(texts, host, limit, [&]() -> std::optional<FeedOutcome> {
        // No connection test: a link that cannot take the frame fails the send.
        const std::string productkind = o.index ? text_of(*kind) : product_kind_of(id);
        const bool x = has_x_code(kinds) && home::is_x_product(text_of(id));
        const std::uint8_t head = o.subscribe ? wire::quote::kRegItem : wire::quote::kUnregItem;
        for (Kind k : kinds) {
            if (x && info(k).xcode.empty()) continue;
            host.send(item_frame(host, head, k, x, productkind, text_of(id)));
        }
        // The registries change only after every frame was sent: a send that throws leaves them as
        // they were, and this call adds nothing for the next connection to repeat.
        for (Kind k : kinds) {
            if (o.subscribe)
                host.registry_add(k, id);
            else
                host.registry_remove(k, id);
        }
        return std::nullopt;
    });
}

void Homefeed::getter_lines(const RegistryGetter& g, HomefeedHost& host) {
    host.log(std::string(g.label));
    host.log(cat({g.label, " ", std::to_string(host.registry_size(g.kind))}));
}

// ---- snapshot queries ------------------------------------------------------------------

FeedOutcome Homefeed::query(Kind k, const FeedArg& productid, double timeout, HomefeedHost& host) {
    const home::KindInfo& ki = info(k);
    const QueryTexts texts{ki.label, cat({ki.label, " productid", productid.shown}), " begin",
                           k == Kind::i020 ? " end response" : " response"};
    return query_steps(
        texts, timeout, host, [] { return std::optional<FeedOutcome>(); },
        [&](util::SteadyClock::time_point deadline, std::string& shown) {
            const std::string& id = text_of(productid);
            const std::string productkind(1, product::product_kind(id));
            // An i021 query for "ABCDX1" (six characters, the fifth an X) sends "X021"; "ABCDX"
            // has only five and sends "21". An i022 query sends "22" for both.
            const bool x = !ki.xcode.empty() && home::is_x_product(id);
            const std::string frame = item_frame(host, wire::quote::kHeadQuery, k, x, productkind, id);
            return host.ask(k, id, frame, deadline, shown);
        });
}

// ---- link events ---------------------------------------------------------------------

void Homefeed::link_connected(const std::string& msg, HomefeedHost& host) {
    // Works from the registries alone: no limit is tested and no registry changes, and an empty
    // one sends nothing.
    link_connected_steps(msg, host, [&] {
        // Every registry again, in kind order; each walks a copy of its list.
        for (Kind k : home::kKinds) {
            const bool has_x = !info(k).xcode.empty();
            for (const FeedArg& id : host.registry_items(k)) {
                const std::string productkind = product_kind_of(id);
                const bool x = has_x && home::is_x_product(text_of(id));
                host.send(item_frame(host, wire::quote::kRegItem, k, x, productkind, text_of(id)));
            }
        }
    });
}

}  // namespace varnex::quote
