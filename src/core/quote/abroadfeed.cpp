/*
 * Turns foreign-quote operations into frames on the host's link. Each registration or query hands
 * its own checks and sends, as lambdas, to a step function of FeedClient, so the code here holds
 * just the foreign part of the sequence. The host sends, logs, and keeps the registry of contracts
 * that ties the operations together: subscribing adds to it, unsubscribing removes from it, and a
 * new connection registers what it still holds.
 */
#include "core/quote/abroadfeed.h"

#include "core/quote/barhistory.h"
#include "core/wire/frame.h"

namespace varnex::quote {

namespace {

// The frame of one contract with head `head` (register, unregister, query).
std::string contract_frame(AbroadfeedHost& host, std::uint8_t head, const ContractArgs& c) {
    // The side goes before the strike here, while a contract item of the stream has the strike
    // first (FContract).
    return wire::quote::abroadticks(host.userid(), head, "PT", text_of(c.exchange), text_of(c.symbol),
                                    text_of(c.ym), text_of(c.cp), text_of(c.strike));
}

}  // namespace

std::string contract_line(const ContractArgs& c) {
    return cat({" exchange", c.exchange.shown, " symbol", c.symbol.shown, " ym", c.ym.shown, " cp", c.cp.shown,
                " strike", c.strike.shown});
}

// ---- set-up and shutdown ---------------------------------------------------------

void Abroadfeed::start(AbroadfeedHost& host) {
    Setup s{kLogFile, "abroadfeed_default_serverip", "abroadfeed_default_serverport", "auth_abroadfeed",
            wire::quote::alive("API"), {}};
    s.heads.set(wire::quote::kFHeadReal);
    s.heads.set(wire::quote::kFHeadQuery);
    if (!reopen(host, s)) return;
    // The chart bars need no quote server: their client exists whenever the
    // client is permitted.
    host.open_webcaller("technicalanalysisclient", "technical_analysis_ip", bars::kAbroadBars.route);
    // With no server named, the start ends with the link made but not connected.
    if (!server_named(host)) return;
    connect(host);
}

// ---- registrations ---------------------------------------------------------------

FeedOutcome Abroadfeed::subscribe(const ContractArgs& c, AbroadfeedHost& host) {
    const RegistrationTexts texts{cat({"subscribe", contract_line(c)}), "begin", " finished",
                                  "subscribe_tradebidoffer -Exception ", "註冊商品發生失敗 "};
    // Current size first, maximum second; both are read when the steps call this, not when
    // subscribe is entered.
    auto limit = [&]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        return std::pair{static_cast<std::int64_t>(host.registry_size()), host.max_reg_counts()};
    };
    return registration_steps(texts, host, limit, [&]() -> std::optional<FeedOutcome> {
        if (!host.check_symbol(c.exchange, c.symbol)) return FeedOutcome{false, std::string(kNoProduct)};
        // No connection test: a link that cannot take the frame fails the send.
        host.send(contract_frame(host, wire::quote::kFRegItem, c));
        // Added after the send, so a send that throws leaves a new contract out and a later
        // connection does not register it.
        host.registry_add(c);
        return std::nullopt;
    });
}

FeedOutcome Abroadfeed::unsubscribe(const ContractArgs& c, AbroadfeedHost& host) {
    const RegistrationTexts texts{cat({"unsubscribe_", contract_line(c)}), "begin", " finished",
                                  "unsubscribe_tradebidoffer -Exception ", "反註冊發生失敗 "};
    // The empty optional means there is no pair to compare: a removal cannot pass the maximum.
    return registration_steps(
        texts, host, [] { return std::optional<std::pair<std::int64_t, std::int64_t>>(); },
        [&]() -> std::optional<FeedOutcome> {
            host.send(contract_frame(host, wire::quote::kFUnregItem, c));
            // After a send that throws, the contract stays in the registry and link_connected
            // registers it again.
            host.registry_remove(c);
            return std::nullopt;
        });
}

void Abroadfeed::getter_lines(AbroadfeedHost& host) {
    host.log("get_subscribe begin");
    host.log("get_subscribe " + std::to_string(host.registry_size()));
}

// ---- snapshot queries ------------------------------------------------------------------

FeedOutcome Abroadfeed::query(abroad::Kind k, const ContractArgs& c, double timeout, AbroadfeedHost& host) {
    const abroad::KindInfo& ki = abroad::info(k);
    const QueryTexts texts{ki.label, cat({ki.label, contract_line(c)}), "begin", " response"};
    return query_steps(
        texts, timeout, host,
        [&]() -> std::optional<FeedOutcome> {
            // The same catalogue test as in subscribe, but refused with kNoPermission instead of
            // kNoProduct.
            if (!host.check_symbol(c.exchange, c.symbol)) return FeedOutcome{false, std::string(kNoPermission)};
            return std::nullopt;
        },
        [&](util::SteadyClock::time_point deadline, std::string& shown) {
            // The frame does not carry k; the host needs it to pick the record to wait for.
            return host.ask(k, c, contract_frame(host, wire::quote::kFHeadQuery, c), deadline, shown);
        });
}

// ---- link events ---------------------------------------------------------------------

void Abroadfeed::link_connected(const std::string& msg, AbroadfeedHost& host) {
    link_connected_steps(msg, host, [&] {
        // A copy of the registry, so a subscription on another thread cannot
        // change the list under the walk.
        for (const ContractArgs& c : host.registry_items())
            host.send(contract_frame(host, wire::quote::kFRegItem, c));
    });
}

}  // namespace varnex::quote
