// `get_history_bardata` of the quote clients, on the core's steps
// (core/quote/barhistory.h): this side converts the caller's arguments, runs
// the request on the client's chart-bar HTTP client, reads the answers the
// core's plain reading leaves to the interpreter's JSON reader, and turns the
// outcome into the BarDataResponse the caller gets. The Client gives
//
//   bool enabled()                   the client may use the servers
//   void log(std::string_view)       a line of its log
//   void report(std::string_view)    a text for its on_error
//   nb::handle bar_webcaller()       its chart-bar HTTP client
//   nb::object bar_token()           the token setting sent with the query
//   nb::handle bar_data()            its BarData record type
//   nb::handle bar_data_response()   its BarDataResponse record type
//
// GIL held.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>  // (the str caster, in every unit that casts to std::string)

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/records/record.h"
#include "core/quote/barhistory.h"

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

inline nb::object text_or_none(const std::optional<std::string>& t) {
    return t ? nb::object(py_str(*t)) : nb::none();
}

// One request as the core's steps see the caller's side.
template <class Client>
class BarCallOf final : public q::bars::BarCall {
public:
    BarCallOf(Client& c, nb::handle interval, nb::handle startdate, nb::handle enddate)
        : c_(c), interval_(interval), startdate_(startdate), enddate_(enddate) {}

    void log(const std::string& line) override { c_.log(line); }
    void report(const std::string& text) override { c_.report(text); }
    std::string failure_text(const std::exception& e) override { return varnex::bind::failure_text(e); }

    q::bars::BarSpan span() override {
        nb::object span = nb::steal(PyNumber_Subtract(enddate_.ptr(), startdate_.ptr()));
        if (!span.is_valid()) throw nb::python_error();
        const std::int64_t days = nb::cast<std::int64_t>(span.attr("days"));
        return {days, nb::cast<double>(span.attr("total_seconds")())};
    }
    bool daily() override { return PyUnicode_Check(interval_.ptr()) && nb::cast<std::string>(interval_) == "D"; }
    q::bars::BarTimes times() override {
        const std::int64_t start = epoch_seconds(startdate_);
        return {start, epoch_seconds(enddate_)};
    }

    std::string get(const std::string& query) override {
        reply_ = c_.bar_webcaller().attr("get")(query, nb::none(), c_.bar_token());
        return text_of(reply_);
    }
    bool reply_ok() override { return truth(reply_.attr("ok")); }
    std::string reply_error() override {
        kept_ = reply_.attr("errormessage");
        return text_of(kept_);
    }
    std::optional<std::string_view> reply_body() override {
        content_ = reply_.attr("data").attr("content");
        if (!PyBytes_CheckExact(content_.ptr())) return std::nullopt;
        return std::string_view(PyBytes_AS_STRING(content_.ptr()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(content_.ptr())));
    }
    q::bars::GeneralReading read_reply(std::int64_t limit) override {
        nb::object answer = nb::module_::import_("json").attr("loads")(content_);
        if (!truth(item_of(answer, "success"))) {
            kept_ = item_of(answer, "message");
            return {false, text_of(kept_)};
        }
        nb::object data = item_of(answer, "data");
        if (!PyList_Check(data.ptr())) return {true, {}, false};
        nb::list out;
        nb::object it = nb::steal(PyObject_GetIter(data.ptr()));
        if (!it.is_valid()) throw nb::python_error();
        // At most `limit` bars, the first ones of the answer.
        while (static_cast<std::int64_t>(nb::len(out)) < limit) {
            nb::object element = nb::steal(PyIter_Next(it.ptr()));
            if (!element.is_valid()) {
                if (PyErr_Occurred()) throw nb::python_error();
                break;
            }
            nb::object bar = c_.bar_data()();
            for (std::size_t i = 0; i < std::size(kBarKeys); ++i) {
                nb::object v = item_of(element, kBarKeys[i]);
                if (i >= 4 && i < 8) v = converted(PyNumber_Float, v);
                if (i == 8) v = converted(PyNumber_Long, v);
                record_set(bar, i, v);
            }
            out.append(bar);
        }
        kept_ = std::move(out);
        return {true, {}, true};
    }

    // The BarDataResponse of the request's result.
    nb::object response(const q::bars::BarResult& r) {
        auto record = [&](bool ok, nb::handle error, nb::handle data) {
            return new_record(c_.bar_data_response(), {nb::bool_(ok), nb::borrow(error), nb::borrow(data)});
        };
        if (!r.ok) return record(false, r.kept ? kept_ : nb::object(py_str(r.error)), nb::none());
        if (r.kept) return record(true, nb::str(""), kept_);
        nb::list out;
        for (const q::bars::Bar& b : r.bars)
            out.append(new_record(c_.bar_data(), {text_or_none(b.product_id), text_or_none(b.product_kind),
                                                  text_or_none(b.date), text_or_none(b.time), nb::float_(b.open),
                                                  nb::float_(b.high), nb::float_(b.low), nb::float_(b.close),
                                                  nb::int_(b.volume)}));
        return record(true, nb::str(""), out);
    }

private:
    Client& c_;
    nb::handle interval_, startdate_, enddate_;
    nb::object reply_, content_;
    nb::object kept_;  // the result's error (a reply's or the service's message), or its bars
};

}  // namespace detail

// `get_history_bardata` of a quote client whose chart-bar service is
// `service`; the client's side is `c`. `product` holds the arguments that
// name the product, in the order of the service's product_args.
template <class Client>
nb::object bar_history_of(Client& c, const q::bars::BarService& service, nb::handle interval, nb::handle startdate,
                          nb::handle enddate, nb::handle productkind, std::initializer_list<nb::handle> product,
                          nb::handle count) {
    q::bars::BarRequest request;
    request.interval = text_of(interval);
    request.startdate = text_of(startdate);
    request.enddate = text_of(enddate);
    request.productkind = text_of(productkind);
    for (nb::handle p : product) request.product.push_back(text_of(p));
    request.count = text_of(count);
    request.enabled = c.enabled();
    detail::BarCallOf<Client> call(c, interval, startdate, enddate);
    return call.response(q::bars::bar_history(service, request, call));
}

}  // namespace varnex::bind::quote
