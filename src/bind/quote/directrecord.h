// Quote records straight from the fields of a message into their Python
// slots: the one record builder, used by the stream decoders (the hot path),
// by the records' constructors and by the test hooks of the record modules.
//
// Each field rule of a record's layout (core/quote/*layout.h) converts one
// value directly into the object of its slot (fieldvalues.h); the detail
// lists of a domestic trade are sized before they are filled. A lazy record
// keeps its message's texts and makes most fields on their first read
// (lazyfill.h); other records are filled at once (fillrecord.h). The values
// come from a field source (fieldvalues.h):
//
//     nb::object rec = direct_record<varnex::quote::DTickDataTrade>(fields, &text_cache);
//
// Throws the core's MissingField (std::out_of_range) or BadNumber
// (std::invalid_argument) when the message does not make a record, and
// nb::python_error when Python fails. GIL held.
#pragma once

#include "bind/quote/fieldvalues.h"
#include "bind/quote/fillrecord.h"
#include "bind/quote/lazyfill.h"
#include "bind/quote/recordspare.h"
#include "bind/quote/tickrecords.h"
#include "bind/support/records/record.h"
#include "core/quote/fieldplan.h"
#include "core/quote/itemtexts.h"
#include "core/quote/ticks.h"

#include <string>
#include <string_view>
#include <vector>

namespace varnex::bind::quote {

// ---- the builder ------------------------------------------------------------

namespace detail {

// A record of kind R to fill: the one `spare` holds when nobody else holds
// it, else a new one (every slot null).
template <class R>
nb::object record_to_fill(PyObject** spare) {
    PyTypeObject* type = record_type<R>();
    if (spare && *spare && Py_TYPE(*spare) == type && Py_REFCNT(*spare) == 1) {
        nb::object self = nb::steal(*spare);
        *spare = nullptr;
        return self;
    }
    nb::object self = nb::steal(type->tp_alloc(type, 0));
    if (!self.is_valid()) throw nb::python_error();
    return self;
}

inline bool require_list(PyObject* data) {
    if (PyList_CheckExact(data)) return true;
    set_arg_type_error("data", "list", data);
    return false;
}

}  // namespace detail

// The record of kind R from the field source `src`. `spare`, when given, may
// hold a record that the decoder made earlier and that nobody else holds any
// more (see RecordSpare); one of R's type is refilled in place of a new one.
// Its old values go as the new ones come. Records of message texts are lazy
// (defer_record); records of Python values are filled at once.
template <class R, class Source>
nb::object direct_record(const Source& src, PyObject** spare = nullptr) {
    nb::object self = detail::record_to_fill<R>(spare);
    if constexpr (is_text_source<Source> && q::field_count<R> <= 64) {
        if (LazyTail* tail = lazy_tail(self.ptr())) {
            defer_record<R>(src, self.ptr(), *tail);
            return self;
        }
    }
    fill_record<R>(src, record_slots(self.ptr()));
    return self;
}

// The record of kind R from the text of one message item, cut at every
// `sep` into its fields (the stream decoders' path): one pass over the
// item's bytes keeps them in the record and finds its fields, without a
// list of fields in between.
// `contract`: the package's contract, for the records that carry one, and
// `shared`, when given, the values of its fields that they share
// (ContractCache): a record that shares them all keeps no contract text.
template <class R, TextCodec Codec = TextCodec::utf8>
nb::object direct_record_cut(std::string_view text, char sep, TextCache* cache, PyObject** spare,
                             const KeptTexts::Contract* contract, PyObject* const* shared = nullptr) {
    nb::object self = detail::record_to_fill<R>(spare);
    if constexpr (q::field_count<R> <= 64) {
        if (LazyTail* tail = lazy_tail(self.ptr())) {
            const bool ascii = KeptTexts::cut(*tail, text, sep, q::shares_contract<R>() && shared ? nullptr : contract);
            defer_record<R>(
                KeptFields<Codec>{{static_cast<const KeptTexts*>(tail->data), sep}, cache, ascii, shared},
                self.ptr(), *tail);
            return self;
        }
    }
    std::vector<std::string_view> fields, contract_fields;
    q::split_fields(text, sep, fields);
    if (contract) contract->fields(contract_fields);
    fill_record<R>(TextFieldsIn<Codec>{fields, contract_fields, cache}, record_slots(self.ptr()));
    return self;
}

// The same for an item without a contract (a table of these is a table of
// plain function pointers).
template <class R, TextCodec Codec = TextCodec::utf8>
nb::object direct_record_cut(std::string_view text, char sep, TextCache* cache, PyObject** spare) {
    return direct_record_cut<R, Codec>(text, sep, cache, spare, nullptr);
}

// The record of kind R from the UTF-8 fields of one message item.
template <class R>
nb::object direct_record(q::Fields fields, TextCache* cache = nullptr, PyObject** spare = nullptr) {
    return direct_record<R, TextFields>(TextFields{fields, {}, cache}, spare);
}

// ---- the constructors ---------------------------------------------------------

// `Record(data)`: the record from the list of texts of one message.
template <class R>
int init_from_list(PyObject* self, PyObject* args, PyObject* kwds) {
    static const std::string format = std::string("O:") + q::RecordLayout<R>::name;
    static const char* keywords[] = {"data", nullptr};
    PyObject* data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format.c_str(), const_cast<char**>(keywords), &data)) return -1;
    if (!detail::require_list(data)) return -1;
    try {
        fill_record<R>(ListFields{data}, record_slots(self));
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

// `Record(contract, data)`: a foreign tick record from its contract (any
// object with the contract's attributes) and the list of texts of its item.
template <class R>
int init_from_contract(PyObject* self, PyObject* args, PyObject* kwds) {
    static const std::string format = std::string("OO:") + q::RecordLayout<R>::name;
    static const char* keywords[] = {"contract", "data", nullptr};
    PyObject *contract = nullptr, *data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format.c_str(), const_cast<char**>(keywords), &contract, &data))
        return -1;
    if (!detail::require_list(data)) return -1;
    try {
        fill_record<R>(ListFields{data, contract}, record_slots(self));
        return 0;
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
}

}  // namespace varnex::bind::quote
