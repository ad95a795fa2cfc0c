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

// Adds the data record type of `layout` to module `m` (named as the layout).
void add_account_record(nb::module_& m, const char* module_name, const varnex::account::RecordLayout& layout);

// Adds a result record type with the fields ok, error and data to `m`;
// `data` may be left out when `data_optional`.
void add_account_result(nb::module_& m, const char* module_name, const char* name, const char* doc,
                        bool data_optional = false);

// The layout a data record type was made from; null for any other type.
const varnex::account::RecordLayout* account_layout(PyTypeObject* type);

// The value of field `index` for `value` as a record holds it (a new
// reference), or null with TypeError set.
PyObject* account_field_value(const varnex::account::RecordLayout& layout, std::size_t index, PyObject* value);

}  // namespace varnex::bind
