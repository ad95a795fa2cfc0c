// The records of a market's order-records module (varnex.trade.hometicks,
// varnex.trade.abroadticks): the caller's order and change requests (the
// market's field tables), the result of an order or a change, the two
// order-state records (handles to the core's records, which the order logic
// updates in place) and the results of the two queries.
#pragma once

#include <nanobind/nanobind.h>

#include "bind/support/records/corerecord.h"
#include "bind/support/records/record.h"

namespace varnex::bind {

namespace nb = nanobind;

// Optional fields of a request record: a text ("" by default), a whole
// number or a price (0 by default).
FieldSpec opt_text(const char* name, const char* doc = nullptr);
FieldSpec opt_zero(const char* name, const char* doc = nullptr);
FieldSpec opt_price(const char* name, const char* doc = nullptr);

// What differs between the markets' modules besides the order-state records.
struct OrderTicks {
    const char* module;                // e.g. "varnex.trade.hometicks"
    const RecordSpec* order_object;    // the order request
    const RecordSpec* replace_object;  // the change request
    const char* order_response;        // name of the result of an order or a change
    // The two query results: type name, its text, the text of its `data`.
    const char* reply_response;
    const char* reply_doc;
    const char* reply_data_doc;
    const char* match_response;
    const char* match_doc;
    const char* match_data_doc;
};

namespace detail {
// The plain records before the order-state ones, and those after them.
void add_request_records(nb::module_& m, const OrderTicks& t);
void add_query_records(nb::module_& m, const OrderTicks& t, const char* order_reply, const char* fill_reply);
}  // namespace detail

// Adds every record of a market's module to `m`: the order-state records
// OrderRecord and FillRecord under the names `order_reply` and `fill_reply`.
template <class OrderRecord, class FillRecord>
void def_order_ticks(nb::module_& m, const OrderTicks& t, const char* order_reply, const char* fill_reply) {
    detail::add_request_records(m, t);
    ensure_order_record_types(m);
    bind_order_record<OrderRecord>(m, order_reply);
    bind_order_record<FillRecord>(m, fill_reply);
    detail::add_query_records(m, t, order_reply, fill_reply);
}

}  // namespace varnex::bind
