// The chart-bar history query of the quote clients (`get_history_bardata`):
// the checks of its arguments, the query on the client's chart-bar HTTP
// client and the reading of the JSON answer into BarData records, for every
// quote client. What differs between clients is a parameter: the service's
// route and query keys (core/quote/barhistory.h), and the Client, which gives
//
//   bool enabled()                   the client may use the servers
//   void log(std::string_view)       a line of its log
//   void report(std::string_view)    a text for its on_error
//   nb::handle bar_webcaller()       its chart-bar HTTP client
//   nb::object bar_token()           the token setting sent with the query
//   nb::handle bar_data()            its BarData record type
//   nb::handle bar_data_response()   its BarDataResponse record type
//
// Every value put into the query is percent-encoded; a `count` of 0 returns no
// bar (at most `count` bars are taken from the answer). GIL held.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bind/support/args.h"
#include "bind/support/callback.h"
#include "bind/support/record.h"
#include "core/quote/barhistory.h"
#include "core/util/messages.h"

namespace varnex::bind::quote {

namespace nb = nanobind;
namespace q = varnex::quote;

namespace detail {

inline nb::object item_of(nb::handle container, const char* key) {
    nb::object r = nb::steal(PyObject_GetItem(container.ptr(), nb::str(key).ptr()));
    if (!r.is_valid()) throw nb::python_error();
    return r;
}

inline nb::object converted(PyObject* (*convert)(PyObject*), nb::handle value) {
    nb::object r = nb::steal(convert(value.ptr()));
    if (!r.is_valid()) throw nb::python_error();
    return r;
}

// Whole epoch seconds of a date-time (local time when it has no zone),
// truncated toward zero.
inline std::int64_t epoch_seconds(nb::handle when) {
    const double t = nb::cast<double>(when.attr("timestamp")());
    if (!std::isfinite(t) || std::fabs(t) > 9e18) throw std::out_of_range("date-time out of range");
    return static_cast<std::int64_t>(std::trunc(t));
}

inline constexpr const char* kBarKeys[] = {"productId", "productkind", "date", "time", "open",
                                    "high",      "low",         "close", "volume"};

}  // namespace detail

// `get_history_bardata` of a quote client whose chart-bar service is
// `service`; the client's side is `c`. `begin` is the begin line;
// `productid()` gives the product id's text once the checks have passed.
template <class Client, class ProductId>
nb::object bar_history_of(Client& c, const q::bars::BarService& service, const std::string& begin,
                          nb::handle interval, nb::handle startdate, nb::handle enddate, nb::handle productkind,
                          ProductId&& productid, nb::handle count) {
    namespace bars = q::bars;
    using namespace detail;
    auto bar_result = [&](bool ok, nb::handle error, nb::handle data) {
        return new_record(c.bar_data_response(), {nb::bool_(ok), nb::borrow(error), nb::borrow(data)});
    };
    auto refuse = [&](std::string_view text) {
        c.report(text);
        return bar_result(false, py_str(text), nb::none());
    };
    try {
        if (!c.enabled()) return refuse(varnex::messages::kNotAllowed);
        const std::string count_text = text_of(count);
        c.log(begin);
        const bars::CountCheck checked = bars::check_count(count_text);
        if (checked.refusal) return refuse(*checked.refusal);
        nb::object span = nb::steal(PyNumber_Subtract(enddate.ptr(), startdate.ptr()));
        if (!span.is_valid()) throw nb::python_error();
        const std::int64_t days = nb::cast<std::int64_t>(span.attr("days"));
        const double seconds = nb::cast<double>(span.attr("total_seconds")());
        const std::string interval_text =
            PyUnicode_Check(interval.ptr()) ? nb::cast<std::string>(interval) : std::string();
        const bool daily = PyUnicode_Check(interval.ptr()) && interval_text == "D";
        if (auto refusal = bars::check_range(daily ? "D" : "", days, seconds)) return refuse(*refusal);
        const std::string query =
            bars::query_text(service, text_of(interval), epoch_seconds(startdate), epoch_seconds(enddate),
                             text_of(productkind), productid(), count_text);
        nb::object reply = c.bar_webcaller().attr("get")(query, nb::none(), c.bar_token());
        c.log("get_history_bardata -response " + text_of(reply));
        if (!truth(reply.attr("ok"))) {
            nb::object message = reply.attr("errormessage");
            const std::string text = "get_history_bardata -Error " + text_of(message);
            c.report(text);
            c.log(text);
            return bar_result(false, message, nb::none());
        }
        nb::object answer = nb::module_::import_("json").attr("loads")(reply.attr("data").attr("content"));
        if (!truth(item_of(answer, "success"))) {
            nb::object message = item_of(answer, "message");
            const std::string text = "get_history_bardata -Error " + text_of(message);
            c.report(text);
            c.log(text);
            return bar_result(false, message, nb::none());
        }
        nb::list out;
        nb::object it = nb::steal(PyObject_GetIter(item_of(answer, "data").ptr()));
        if (!it.is_valid()) throw nb::python_error();
        // At most `count` bars, the first ones of the answer.
        while (static_cast<std::int64_t>(nb::len(out)) < checked.value) {
            nb::object element = nb::steal(PyIter_Next(it.ptr()));
            if (!element.is_valid()) {
                if (PyErr_Occurred()) throw nb::python_error();
                break;
            }
            nb::object bar = c.bar_data()();
            for (std::size_t i = 0; i < std::size(kBarKeys); ++i) {
                nb::object v = item_of(element, kBarKeys[i]);
                if (i >= 4 && i < 8) v = converted(PyNumber_Float, v);
                if (i == 8) v = converted(PyNumber_Long, v);
                record_set(bar, i, v);
            }
            out.append(bar);
        }
        return bar_result(true, nb::str(""), out);
    } catch (const std::exception& e) {
        const std::string desc = failure_text(e);
        const std::string text = "get_history_bardata -Exception " + desc;
        c.report(text);
        c.log(text);
        return bar_result(false, py_str(desc), nb::none());
    }
}

// `get_history_bardata` of a client whose product is named by one id.
template <class Client>
nb::object bar_history(Client& c, const q::bars::BarService& service, nb::handle interval, nb::handle startdate,
                       nb::handle enddate, nb::handle productkind, nb::handle productid, nb::handle count) {
    const std::string begin = "get_history_bardata -begin interval:" + text_of(interval) +
                              ", startdate:" + text_of(startdate) + ", enddate:" + text_of(enddate) +
                              ", productkind:" + text_of(productkind) + ", productid:" + text_of(productid) +
                              ", count:" + text_of(count);
    return bar_history_of(c, service, begin, interval, startdate, enddate, productkind,
                          [&] { return text_of(productid); }, count);
}

}  // namespace varnex::bind::quote
