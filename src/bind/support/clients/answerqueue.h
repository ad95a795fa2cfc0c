// The answer queue of a quote client's snapshot queries: a FIFO queue of
// Python objects that the link's receive thread fills and a querying thread
// takes from with a time-out (the GIL released while it waits). It holds at
// most util::kQueueCapacity items: a put that finds it full drops the oldest,
// so answers nobody takes cannot pile up and a query sees the newest ones.
//
// Bound as varnex.quote.answerqueue.AnswerQueue with the methods of the
// standard queue.Queue that a caller may use on it: put, get (block,
// timeout; queue.Empty when nothing came), get_nowait, qsize, empty; and
// its `capacity`.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>  // (the str caster, in every unit that casts to std::string)

#include "core/client/linkclient.h"
#include "core/util/waitqueue.h"

#include <string>
#include <utility>

namespace varnex::bind {

namespace nb = nanobind;

class AnswerQueue {
public:
    AnswerQueue() = default;
    ~AnswerQueue();  // GIL held
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    // GIL held.
    // Adds an item at the end, dropping the oldest when the queue is full.
    void put(nb::handle item);
    nb::object get(bool block, nb::handle timeout);
    nb::object get_nowait() { return get(false, nb::none()); }
    std::size_t qsize() const { return queue_.size(); }
    bool empty() const { return queue_.size() == 0; }
    std::size_t capacity() const noexcept { return queue_.capacity(); }

    // Takes the first item, waiting until `deadline` with the GIL released.
    // Item: `out` holds it.
    util::WaitQueue<PyObject*>::Taken take(nb::object& out, util::SteadyClock::time_point deadline);
    // Drops every queued item (GIL held).
    void clear();
    // Wakes every waiting take(); they end Interrupted.
    void interrupt() { queue_.interrupt(); }

    // Binds the class into `m` (once, in one module).
    static void bind(nb::module_& m);

private:
    util::WaitQueue<PyObject*> queue_;
};

// A query's view of its answer queue, the source of quote::await_answer
// (core/quote/snapshot.h): none ends an answer; `rule(entry)` tells whether a
// record answers this query; the wait ends Interrupted once `owner` (the
// querying client) is switched off. A Ctrl-C ends the wait between its
// slices. GIL held (take releases it while it waits).
template <class Rule>
struct AnswerSource {
    AnswerQueue& queue;
    Rule rule;
    const client::LinkClient& owner;

    auto take(nb::object& out, util::SteadyClock::time_point until) {
        // close() switches the client off before it wakes the waiting takes;
        // a wait that was between two slices then, and so missed the wake,
        // finds the client off here instead of waiting out its time.
        if (!owner.enabled()) return util::WaitQueue<PyObject*>::Taken::Interrupted;
        return queue.take(out, until);
    }
    bool is_end(const nb::object& entry) const { return entry.is_none(); }
    bool matches(const nb::object& entry) { return rule(nb::handle(entry)); }
    void between_slices() {
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
};

// A snapshot query as quote::ask_snapshot takes it: its queue's view (an
// AnswerSource), the client's `send` and `done` steps, and the records' text
// form. GIL held (entering the gate and taking release it while they wait).
template <class Rule, class Send, class Done>
struct SnapshotQuery : AnswerSource<Rule> {
    Send& send_step;
    Done& done_step;

    bool enter(util::Gate& gate, util::SteadyClock::time_point deadline) {
        nb::gil_scoped_release unlocked;
        return gate.enter(deadline);
    }
    void drop_queued() { this->queue.clear(); }
    void send() { send_step(); }
    void done() noexcept { done_step(); }
    std::string text(const nb::object& entry) {
        nb::object r = nb::steal(PyObject_Repr(entry.ptr()));
        if (!r.is_valid()) throw nb::python_error();
        return nb::cast<std::string>(r);
    }
};

template <class Rule, class Send, class Done>
SnapshotQuery<Rule, Send, Done> snapshot_query(AnswerQueue& queue, Rule rule, const client::LinkClient& owner,
                                               Send& send, Done& done) {
    return SnapshotQuery<Rule, Send, Done>{{queue, std::move(rule), owner}, send, done};
}

}  // namespace varnex::bind
