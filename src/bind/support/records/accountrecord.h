// The account records (varnex.account.hometicks and .abroadticks): one data
// record per row of an account-service answer, made from the core's field
// tables (core/account/records.h), and the result records of the queries.
//
// A data record is built from one row, a dict, as its one argument. Every
// key must be present (KeyError naming it) and every value of its field's
// kind (TypeError naming the field): an int for an integer field, a float
// for a number field (an int is taken as the same float), a str for a text
// field. A record is filled only once every field has passed.
#pragma once

#include <nanobind/nanobind.h>

#include "core/account/records.h"

namespace varnex::bind {

namespace nb = nanobind;

// Fills the account-record module `m` from its table: its documentation,
// its data record types and its result record types.
void define_record_module(nb::module_& m, const varnex::account::RecordModule& table);

// The layout a data record type was made from; null for any other type.
const varnex::account::RecordLayout* account_layout(PyTypeObject* type);

// The value of field `index` for `value` as a record holds it (a new
// reference), or null with TypeError set.
PyObject* account_field_value(const varnex::account::RecordLayout& layout, std::size_t index, PyObject* value);

}  // namespace varnex::bind
