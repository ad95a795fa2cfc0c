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
//
// ask_snapshot() is the whole query around that wait: queries of one queue
// take turns (its gate), what is queued is dropped before the request goes
// out, then the wait. Its Query gives what a Source gives and:
//
//   bool enter(util::Gate&, SteadyClock::time_point deadline)
//                                     enters the gate, waiting until the
//                                     deadline at most (the interpreter
//                                     free, when there is one)
//   void drop_queued()                drops every entry its queue holds
//   void send()                       sends the request
//   void done() noexcept              the query is over (before the next
//                                     one of its queue may enter)
//   std::string text(const Entry&)    an entry's text form, for the log
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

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

// One snapshot query of `query`, waiting until `deadline` at most. Queries
// of one queue take turns through `gate` (one not let in by the deadline
// times out); what an earlier query left queued is dropped before the
// request goes out, so only answers that come after it are taken; `done()`
// runs however the query ends, before the gate lets the next one in. On
// Record and Empty, `entry` holds what ended the wait and `shown` its text
// form.
template <class Query, class Entry>
Answer ask_snapshot(Query& query, util::Gate& gate, util::SteadyClock::time_point deadline, Entry& entry,
                    std::string& shown) {
    if (!query.enter(gate, deadline)) return Answer::Timeout;
    struct Leave {
        Query& q;
        util::Gate& g;
        ~Leave() {
            q.done();
            g.leave();
        }
    } leave{query, gate};

    query.drop_queued();
    query.send();
    Entry got{};
    const Answer a = await_answer(query, got, deadline);
    if (a == Answer::Record || a == Answer::Empty) {
        shown = query.text(got);
        entry = std::move(got);
    }
    return a;
}

}  // namespace varnex::quote
