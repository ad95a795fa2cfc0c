// What a record kind's layout (RecordLayout, core/quote/ticks.h) tells when
// compiling, for the builders of lazy records: the last positions its rules
// read, its own fields, the run of book levels checked in one pass, and
// whether a field read from a given text may wait for its first read.
#pragma once

#include "core/quote/itemtexts.h"
#include "core/quote/ticks.h"
#include "core/util/decimal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

namespace varnex::quote {

// Whether a rule at `position` is one of R's own fields (made by the record
// kind's own code, from every text).
template <class R>
constexpr bool is_own_rule(int position) {
    return position < 0 && !is_contract(position);
}

// The bits of R's own fields (made together when first read).
template <class R>
constexpr std::uint64_t own_bits() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((is_own_rule<R>(std::get<I>(RecordLayout<R>::fields).position) ? std::uint64_t{1} << I : 0) | ...);
    }(std::make_index_sequence<field_count<R>>{});
}

// The bits of R's shared contract fields (FieldRule::shared).
template <class R>
constexpr std::uint64_t shared_bits() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::get<I>(RecordLayout<R>::fields).shared ? std::uint64_t{1} << I : 0) | ...);
    }(std::make_index_sequence<field_count<R>>{});
}

// The largest message position and the largest contract index that R's
// rules read (-1 when none).
template <class R>
constexpr int last_position() {
    int last = -1;
    for_each_rule<R>([&](const auto& rule) {
        if (rule.position > last) last = rule.position;
    });
    return last;
}
template <class R>
constexpr int last_contract_index() {
    int last = -1;
    for_each_rule<R>([&](const auto& rule) {
        if (is_contract(rule.position) && static_cast<int>(contract_index(rule.position)) > last)
            last = static_cast<int>(contract_index(rule.position));
    });
    return last;
}

// Whether R has contract fields and shares every one (FieldRule::shared):
// given the shared values, its records need no contract text.
template <class R>
constexpr bool shares_contract() {
    bool any = false, all = true;
    for_each_rule<R>([&](const auto& rule) {
        if (!is_contract(rule.position)) return;
        any = true;
        all = all && rule.shared;
    });
    return any && all;
}

// The conversions of R's shared contract fields (FieldRule::shared) by
// their contract index: what a decoder makes once per contract for R's
// records. `covers`: whether R shares each of the contract's first N fields.
template <std::size_t N>
struct SharedContract {
    std::array<Conv, N> convs{};
    bool covers = false;

    constexpr bool operator==(const SharedContract&) const = default;
};

template <class R, std::size_t N>
constexpr SharedContract<N> shared_contract() {
    SharedContract<N> out;
    std::array<bool, N> seen{};
    for_each_rule<R>([&](const auto& rule) {
        if (!rule.shared) return;
        if (!is_contract(rule.position) || contract_index(rule.position) >= N)
            throw "a shared field is one of the contract's first N";
        out.convs[contract_index(rule.position)] = rule.conv;
        seen[contract_index(rule.position)] = true;
    });
    out.covers = true;
    for (bool b : seen) out.covers = out.covers && b;
    return out;
}

// The longest run of R's fields (two at least) that are seldom-read strict
// numbers from consecutive message positions, as the book levels of a
// quote: they all wait when they all have the plain shapes, which one pass
// over their bytes tells (util::decimal::plain_run).
struct NumberRun {
    std::size_t first = 0, count = 0;  // fields
    int position = 0;                  // of the first
    std::uint64_t reals = 0;           // bit j: field first + j is a real (else an integer)

    constexpr std::uint64_t bits() const { return count ? ((count == 64 ? ~0ULL : (1ULL << count) - 1) << first) : 0; }
};

template <class R>
constexpr NumberRun number_run() {
    NumberRun best, run;
    std::size_t i = 0;
    for_each_rule<R>([&](const auto& rule) {
        const bool number = !rule.often && rule.position >= 0 && (rule.conv == Conv::real || rule.conv == Conv::whole);
        if (!number) {
            run = {};
        } else if (run.count && rule.position == run.position + static_cast<int>(run.count)) {
            if (rule.conv == Conv::real) run.reals |= std::uint64_t{1} << run.count;
            ++run.count;
        } else {
            run = {i, 1, rule.position, rule.conv == Conv::real ? 1u : 0u};
        }
        if (run.count > best.count) best = run;
        ++i;
    });
    return best.count >= 2 ? best : NumberRun{};
}

// The text that field I of R reads from `src` (a field source, itemtexts.h):
// its message position's or its contract field's, through the checked reads
// when `Checked`, else the unchecked reads of a message that holds every
// position R reads; false for one of R's own fields (no text of its own).
template <class R, std::size_t I, bool Checked, class Source>
[[gnu::always_inline]] inline bool rule_text(const Source& src, std::string_view& s) {
    constexpr auto& rule = std::get<I>(RecordLayout<R>::fields);
    if constexpr (rule.position >= 0) {
        constexpr auto at = static_cast<std::size_t>(rule.position);
        if constexpr (Checked) s = src.field(at);
        else s = src.template field_unchecked<(last_contract_index<R>() >= 0)>(at);
        return true;
    } else if constexpr (is_contract(rule.position)) {
        constexpr std::size_t at = contract_index(rule.position);
        if constexpr (Checked) s = src.contract_field(at);
        else s = src.contract_unchecked(at);
        return true;
    } else {
        return false;
    }
}

// A field source that checks a run of plain numbers in one pass (KeptItem).
template <class S>
concept RunSource = requires(const S& src) { src.template plain_run<2, 0>(std::size_t{0}); };

namespace detail {

// Whether a field read from `s` by `rule` waits for its first read: a text
// field, or a number that callbacks seldom read (plain members otherwise,
// and so is a value its record shares: q::may_wait),
// whose text is ASCII, so that it is made then by the same code from the same
// bytes and can no longer fail but for memory. `ascii` tells that every text
// of the message is ASCII (one pass over the kept bytes), which spares the
// test per text. Other texts (rare) are made at once, so every failure comes
// where it always came; a strict number that waits is read now all the same
// (validate), so a record that does not read fails while it is built.
template <class Rule>
[[gnu::always_inline]] inline bool can_wait(const Rule& rule, std::string_view s, bool ascii) {
    return may_wait(rule) && (ascii || is_ascii(s));
}

// Fails as the conversion `conv` of `s` would, without making its value
// (the strict conversions; the others never fail).
[[gnu::always_inline]] inline void validate(Conv conv, std::string_view s) {
    if (conv == Conv::real) (void)to_real(s);
    else if (conv == Conv::whole) (void)to_whole(s);
}

}  // namespace detail

// can_wait for the fields of a source in `Codec`, with a strict number that
// waits validated: a CP950 text always waits (its record decodes it, and a
// CP950 decoding never fails: a checked body has no byte to replace), and a
// strict number of the plain shape is ASCII (no look at its bytes needed).
// Inlined into each field's code, where its rule is known when compiling.
// `Padded`: the texts lie in a buffer that may be read util::decimal::kReadPad
// bytes from each text's start (the kept texts), which the shape checks use.
template <TextCodec Codec, bool Padded, class Rule>
[[gnu::always_inline]] inline bool can_wait_validated(const Rule& rule, std::string_view s, bool ascii) {
    namespace dec = util::decimal;
    if constexpr (Codec == TextCodec::cp950) {
        if (!may_wait(rule)) return false;
        if (rule.conv == Conv::text) return true;
        if (rule.conv == Conv::real && (Padded ? dec::is_plain_padded(s) : dec::is_plain(s))) return true;
        if (rule.conv == Conv::whole && (Padded ? dec::is_plain_integer_padded(s) : dec::is_plain_integer(s)))
            return true;
    }
    if (!detail::can_wait(rule, s, ascii)) return false;
    detail::validate(rule.conv, s);
    return true;
}

}  // namespace varnex::quote
