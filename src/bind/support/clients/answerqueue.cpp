/*
 * Passes Python objects between threads through a queue of raw pointers, each of which stands for
 * one owned reference. put() gives a reference to the queue, and take(), get() or clear() takes it
 * out again, so every path must either hand it on or drop it. Blocking waits release the GIL,
 * because a producer needs it to call put().
 */
#include "bind/support/clients/answerqueue.h"

#include <algorithm>
#include <cmath>

namespace varnex::bind {

AnswerQueue::~AnswerQueue() { clear(); }

void AnswerQueue::put(nb::handle item) {
    // The dropped item's reference is released here, with the GIL held and
    // outside the queue's lock.
    if (auto dropped = queue_.put(nb::borrow(item).release().ptr())) Py_DECREF(*dropped);
}

void AnswerQueue::clear() {
    // These are the references put() added for items nobody took; dropping them can run
    // finalizers, hence the need for the GIL.
    for (PyObject* p : queue_.drain()) Py_DECREF(p);
}

util::WaitQueue<PyObject*>::Taken AnswerQueue::take(nb::object& out, util::SteadyClock::time_point deadline) {
    PyObject* p = nullptr;
    util::WaitQueue<PyObject*>::Taken t;
    {
        nb::gil_scoped_release unlocked;
        t = queue_.take(p, deadline);
    }
    // Runs after the GIL is held again. The queue's reference moves into `out`; on a time-out or
    // interrupt `out` is left untouched.
    if (t == util::WaitQueue<PyObject*>::Taken::Item) out = nb::steal(p);
    return t;
}

nb::object AnswerQueue::get(bool block, nb::handle timeout) {
    using Taken = util::WaitQueue<PyObject*>::Taken;
    if (!block) {
        if (auto p = queue_.try_take()) return nb::steal(*p);
    } else {
        auto deadline = util::SteadyClock::time_point::max();
        if (!timeout.is_none()) {
            const double s = nb::cast<double>(timeout);
            if (std::isnan(s) || s < 0) throw nb::value_error("'timeout' must be a non-negative number");
            // From 1e9 seconds up, infinity included, the deadline stays at the maximum, since
            // converting such a value to clock ticks could overflow. A timeout of 0 gives a
            // deadline of now and still makes one attempt.
            if (s < 1e9)
                deadline = util::SteadyClock::now() + std::chrono::duration_cast<util::SteadyClock::duration>(
                                                           std::chrono::duration<double>(s));
        }
        // Waits in slices, so a signal (Ctrl-C) is handled while it waits.
        for (;;) {
            // With a timeout of 0.25 s the slices end at about 0.1, 0.2 and 0.25 s; the last one
            // is cut to the deadline itself, which is what lets the test below end the loop.
            const auto slice = std::min(deadline, util::SteadyClock::now() + std::chrono::milliseconds(100));
            nb::object out;
            const Taken t = take(out, slice);
            if (t == Taken::Item) return out;
            if (t == Taken::Timeout && slice >= deadline) break;
            // Reached after an unfinished slice and also after interrupt(), which therefore does
            // not end get(): it waits on until an item, the deadline or a signal handler's
            // exception.
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
        }
    }
    nb::object empty = nb::module_::import_("queue").attr("Empty");
    PyErr_SetNone(empty.ptr());
    throw nb::python_error();
}

void AnswerQueue::bind(nb::module_& m) {
    // `item` accepts None because AnswerSource reads a None entry as the end of an answer.
    nb::class_<AnswerQueue>(m, "AnswerQueue",
                            "Answers of one kind of snapshot query, first in first out, at most `capacity` of them.")
        .def(nb::init<>())
        .def("put", &AnswerQueue::put, nb::arg("item").none(),
             "Adds an item at the end; never blocks. A full queue drops its oldest item to make room.")
        .def("get", &AnswerQueue::get, nb::arg("block") = true, nb::arg("timeout").none() = nb::none(),
             "Takes the first item, waiting at most `timeout` seconds (without limit when None); raises "
             "queue.Empty when none came.")
        .def("get_nowait", &AnswerQueue::get_nowait, "Takes the first item; raises queue.Empty when there is none.")
        .def("qsize", &AnswerQueue::qsize)
        .def("empty", &AnswerQueue::empty)
        .def_prop_ro("capacity", &AnswerQueue::capacity, "The most items the queue holds.");
}

}  // namespace varnex::bind
