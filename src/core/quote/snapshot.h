// The wait of a snapshot query for its own answer, for every quote client.
//
// A query's answers arrive on a queue of its kind: records, and an end
// without a record. The wait takes them in turn, in slices of at most 100 ms
// (between them the source may look for an interrupt), and passes over every
// record that the matching rule does not take for this query's answer (an
// answer for another product, or one left over from an earlier query), so a
// query returns its own answer or nothing.
//
// A Source gives:
//
//   take(Entry& out, SteadyClock::time_point until)  the next entry, as a
//                                     util::WaitQueue<...>::Taken (waits with the
//                                     interpreter free, when there is one)
//   bool is_end(const Entry&)         the answer ended without a record
//   bool matches(const Entry&)        the matching rule: this query's record
//   void between_slices()             may throw to end the wait (an interrupt)
//
// The rule is the client's: the domestic client matches the record type of
// the asked kind and the product id in the record's first field; another
// client gives its own rule.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "core/util/waitqueue.h"

namespace varnex::quote {

enum class Answer {
    Record,       // a record for the asked product (kept by the host)
    Empty,        // the answer ended without a record
    Timeout,      // nothing within the time-out
    Interrupted,  // the client closed while waiting
};

// Waits until `deadline` for the answer that `src` matches; on Record and
// Empty, `entry` holds it.
template <class Source, class Entry>
Answer await_answer(Source& src, Entry& entry, util::SteadyClock::time_point deadline) {
    for (;;) {
        const auto slice = std::min(deadline, util::SteadyClock::now() + std::chrono::milliseconds(100));
        Entry got{};
        const auto t = src.take(got, slice);
        using Taken = std::remove_const_t<decltype(t)>;
        if (t == Taken::Interrupted) return Answer::Interrupted;
        if (t == Taken::Timeout) {
            if (slice >= deadline) return Answer::Timeout;
            src.between_slices();
            continue;
        }
        if (src.is_end(got)) {
            entry = std::move(got);
            return Answer::Empty;
        }
        if (!src.matches(got)) continue;
        entry = std::move(got);
        return Answer::Record;
    }
}

}  // namespace varnex::quote
