// Filling a lazy quote record (LazyTail, bind/support/records/record.h) from the
// texts of a message: the record keeps the texts (q::KeptTexts), the fields
// that can wait (q::can_wait_validated) are made from them when first read,
// the others at once. Every failure of fill_record comes here too, in the
// same order, before a value of the record is touched. GIL held.
#pragma once

#include "bind/quote/fieldvalues.h"
#include "bind/quote/fillrecord.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/records/record.h"
#include "core/quote/fieldplan.h"
#include "core/quote/itemtexts.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace varnex::bind::quote {

namespace detail {

template <class R>
concept OwnFieldsCheck = requires(const TextFields& src) { OwnFields<R>::check(src); };

// The value of field I of a record of kind R made from its kept texts by
// the conversions of `Source` (a new reference, or null with an error set);
// never called for one of R's own fields.
template <class R, class Source, std::size_t I>
PyObject* kept_value(const KeptTexts& kept) {
    constexpr auto& rule = std::get<I>(q::RecordLayout<R>::fields);
    const Source conv{};  // the conversions of the source, without a text cache
    if constexpr (rule.position >= 0)
        return conv.convert(rule.conv, kept.item(static_cast<std::size_t>(rule.position)));
    else if constexpr (q::is_contract(rule.position))
        return conv.convert(rule.conv, kept.contract_field(q::contract_index(rule.position)));
    else
        return nullptr;
}

// kept_value of each field of R by its index, so that a field read first
// costs its own conversion and no walk over the others' rules.
template <class R, class Source>
inline constexpr auto kept_values = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<PyObject* (*)(const KeptTexts&), sizeof...(I)>{&kept_value<R, Source, I>...};
}(std::make_index_sequence<q::field_count<R>>{});

// The record kind's own fields, made together from every text.
template <class R, class Source>
[[gnu::noinline]] int settle_own(PyObject* self, std::size_t i) {
    LazyTail* tail = lazy_tail(self);
    PyObject** slots = record_raw_slots(self);
    const auto& kept = *static_cast<const KeptTexts*>(tail->data);
    try {
        std::array<PyObject*, q::field_count<R>> made{};
        struct Drop {
            std::array<PyObject*, q::field_count<R>>& m;
            ~Drop() {
                for (PyObject*& p : m) Py_CLEAR(p);
            }
        } drop{made};
        // (read straight from the kept texts, by the same conversions; the
        // values an earlier filling left in the waiting slots may be reused)
        std::array<PyObject*, q::field_count<R>> waiting{};
        for (std::uint64_t own = q::own_bits<R>() & tail->pending; own; own &= own - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(own));
            waiting[k] = slots[k];
        }
        OwnFields<R>::fill(KeptFields<Source::kCodec>{{&kept, ' '}, nullptr, false}, made.data(), waiting.data());
        for (std::uint64_t own = q::own_bits<R>() & tail->pending; own; own &= own - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(own));
            if (!made[k]) continue;
            tail->pending &= ~(std::uint64_t{1} << k);
            Py_XSETREF(slots[k], made[k]);
            made[k] = nullptr;
        }
        tail->pending &= ~(std::uint64_t{1} << i);
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// Makes deferred field `i` of a record of kind R from its kept texts
// (LazyTail::settle of the records defer_record fills from a source whose
// conversions are Source's).
template <class R, class Source>
int settle_field(PyObject* self, std::size_t i) {
    if ((q::own_bits<R>() >> i & 1) != 0) return settle_own<R, Source>(self, i);
    LazyTail* tail = lazy_tail(self);
    try {
        PyObject* v = kept_values<R, Source>[i](*static_cast<const KeptTexts*>(tail->data));
        if (!v) return -1;
        tail->pending &= ~(std::uint64_t{1} << i);
        Py_XSETREF(record_raw_slots(self)[i], v);
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// Field I of a lazy record of kind R from `src` (defer_record): made now
// into made[I], or its bit returned when it waits, or its bit set in `kept`
// when the object its slot holds takes the new value (that slot stays as it
// is). The rule is known when compiling, so each field is straight-line
// code; `Checked` reads the texts through the checked accessors (a message
// that may be short). `slots`: the record's values as its last filling left
// them.
template <class R, std::size_t I, bool Checked, std::uint64_t Skip, class Source>
[[gnu::always_inline]] inline std::uint64_t defer_field(const Source& src, bool ascii, PyObject** made,
                                                        PyObject* const* slots, std::uint64_t& kept) {
    constexpr auto& rule = std::get<I>(q::RecordLayout<R>::fields);
    constexpr std::uint64_t bit = std::uint64_t{1} << I;
    if constexpr ((Skip & bit) != 0) {
        return 0;  // checked already
    } else {
        if constexpr (rule.shared) {
            if (src.shared) return 0;  // the contract's value, put in last (put_shared)
        }
        std::string_view s;
        if (!q::rule_text<R, I, Checked>(src, s)) return 0;  // an own field
        if (q::can_wait_validated<Source::kCodec, Source::kPadded>(rule, s, ascii)) return bit;
        if constexpr (Source::kPadded && rule.conv != q::Conv::text) {
            // (a message that holds every position R reads has a field after
            // each but the last of them)
            constexpr bool may_end = Checked || rule.position >= q::last_position<R>();
            switch (plain_number_value<rule.conv, may_end>(s, slots[I], made[I])) {
                case Plain::kept: kept |= bit; return 0;
                case Plain::made:
                    if (!made[I]) throw nb::python_error();
                    return 0;
                case Plain::no: break;
            }
        }
        if constexpr (rule.now) {
            // (a text made with its record: into the str its slot holds when
            // it can, else a str of its own, which the next filling of this
            // record can write over in turn; a shared one could not be)
            if (ascii || q::is_ascii(s)) {
                if (reused_ascii(s, slots[I])) {
                    kept |= bit;
                    return 0;
                }
                made[I] = TextCache::new_ascii(s);
                if (!made[I]) throw nb::python_error();
                return 0;
            }
        }
        made[I] = src.convert(rule.conv, s);
        if (!made[I]) throw nb::python_error();
        return 0;
    }
}

template <class R, bool Checked, std::uint64_t Skip = 0, class Source, std::size_t... I>
inline std::uint64_t defer_fields(const Source& src, bool ascii, PyObject** made, PyObject* const* slots,
                                  std::uint64_t& kept, std::index_sequence<I...>) {
    std::uint64_t pending = 0;
    ((pending |= defer_field<R, I, Checked, Skip>(src, ascii, made, slots, kept)), ...);  // in the rules' order
    return pending;
}

// defer_fields over a message that holds every position R reads, with R's
// number run checked in one pass where the source can (the kept texts of a
// cut): when every field of it has its plain shape, they all wait at once;
// else each is checked in its turn, so a failure is the same. (A kind
// without a run has one copy of its fields' code: it stays in place.)
template <class R, class Source, std::size_t... I>
[[gnu::always_inline]] inline std::uint64_t defer_whole_fields(const Source& src, bool ascii, PyObject** made,
                                                               PyObject* const* slots, std::uint64_t& kept,
                                                               std::index_sequence<I...> all) {
    constexpr q::NumberRun run = q::number_run<R>();
    if constexpr (run.count != 0 && q::RunSource<Source>) {
        if (src.template plain_run<run.count, run.reals>(static_cast<std::size_t>(run.position)))
            return defer_fields<R, false, run.bits()>(src, ascii, made, slots, kept, all) | run.bits();
        return defer_fields<R, false>(src, ascii, made, slots, kept, all);
    } else {
        std::uint64_t pending = 0;
        ((pending |= defer_field<R, I, false, 0>(src, ascii, made, slots, kept)), ...);
        return pending;
    }
}

// The values R's records share of their contract (`src.shared`) into the
// slots of R's shared fields; a slot that holds its value already (the
// record's last contract was this one) is left as it is.
template <class R, class Source, std::size_t... I>
[[gnu::always_inline]] inline void put_shared(const Source& src, PyObject** slots, std::index_sequence<I...>) {
    auto put = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        constexpr auto& rule = std::get<K>(q::RecordLayout<R>::fields);
        if constexpr (rule.shared) {
            PyObject* v = src.shared[q::contract_index(rule.position)];
            if (PyObject* old = slots[K]; old != v) {
                slots[K] = Py_NewRef(v);
                Py_XDECREF(old);
            }
        }
    };
    (put(std::integral_constant<std::size_t, I>{}), ...);
}

}  // namespace detail

// Fills a lazy record of kind R from `src` (a text source, fieldvalues.h):
// the record keeps the message's texts, and the fields that can wait are
// made from them when first read. A message that holds every position R
// reads is read without a check per field; a shorter one takes the checked
// reads, which fail at the first missing position.
template <class R, class Source>
void defer_record(const Source& src, PyObject* self, LazyTail& tail) {
    constexpr std::size_t N = q::field_count<R>;
    constexpr auto all = std::make_index_sequence<N>{};
    std::array<PyObject*, N> made{};
    struct Drop {  // what was made, when the record fails
        std::array<PyObject*, N>& m;
        bool armed = true;
        ~Drop() {
            if (armed)
                for (PyObject*& p : m) Py_XDECREF(p);
        }
    } drop{made};
    const bool ascii = src.keep_in(tail);
    constexpr int last = q::last_position<R>(), last_contract = q::last_contract_index<R>();
    // (a record that shares its contract's values reads no contract text)
    const bool whole = static_cast<long long>(src.size()) > last &&
                       ((q::shares_contract<R>() && src.shared) ||
                        static_cast<long long>(src.contract_size()) > last_contract);
    PyObject** slots = record_raw_slots(self);
    std::uint64_t kept = 0;  // slots whose objects took their new values
    std::uint64_t pending = whole ? detail::defer_whole_fields<R>(src, ascii, made.data(), slots, kept, all)
                                  : detail::defer_fields<R, true>(src, ascii, made.data(), slots, kept, all);
    if constexpr (detail::OwnFieldsCheck<R>) {
        OwnFields<R>::check(src);
        pending |= q::own_bits<R>();
    } else {
        OwnFields<R>::fill(src, made.data(), slots);
    }
    // A field that waited in the record's last filling and waits again has
    // an empty slot that stays empty, and an own field that waits keeps its
    // slot's value (its lists), which settling reuses when nobody else holds
    // it; a slot whose object took its new value (`kept`) holds it already:
    // only the others are touched.
    // The shared values, when given, go in last.
    constexpr std::uint64_t kAll = N == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << N) - 1;
    constexpr std::uint64_t kShared = q::shared_bits<R>();
    std::uint64_t touched = kAll & ~(pending & (tail.pending | q::own_bits<R>())) & ~kept;
    if (kShared && src.shared) touched &= ~kShared;
    tail.pending = 0;
    drop.armed = false;  // each made value goes into its slot
    for (std::uint64_t t = touched; t; t &= t - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(t));
        PyObject* old = slots[i];
        slots[i] = made[i];
        Py_XDECREF(old);
    }
    if constexpr (kShared != 0) {
        if (src.shared) detail::put_shared<R>(src, slots, all);
    }
    tail.pending = pending;
    tail.settle = detail::settle_field<R, typename Source::Texts>;
}

}  // namespace varnex::bind::quote
