// Python types over the order records of the core (src/core/order).
//
// An order-state record lives in the core, where the order client's receive
// thread updates it without the interpreter; the Python object is a handle to
// that one record, so the caller sees every change in place and the same
// object comes back from every callback while it is alive. Field reads and
// writes copy one value under the order-state lock.
//
// Records behave as data records: field-wise == (same type only), text form
// `Name(field='text', other=1)`, no hash. A field holds text, an integer, a
// float, True/False or None; anything else is refused with TypeError.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include <memory>
#include <mutex>
#include <string>

#include "bind/support/text/kept.h"
#include "core/order/record.h"

namespace varnex::bind {

namespace nb = nanobind;

// Conversions of field values. `to_value` refuses what a record field cannot
// hold (TypeError naming `label`); `request_value` takes anything, keeping
// what it cannot hold as its text form (str(value)), as request encodings do.
nb::object to_python(const order::Value& v);
order::Value to_value(nb::handle h, const char* label);
order::Value request_value(nb::handle h);
// request_value written into `slot`, without a temporary for the usual text.
void assign_request_value(order::Value& slot, nb::handle h);

// The Python object of a core record (the existing one while it is alive).
nb::object py_record(const order::RecordPtr& rec);
// The core record behind a Python record object; TypeError naming `what`
// when `h` is no order record (of `schema`, when given).
order::RecordPtr core_record(nb::handle h, const char* what, const order::Schema* schema = nullptr);

// Binds the common base type of order records (text form, equality, no hash)
// and the registry view type into `scope`, once per process.
void ensure_order_record_types(nb::handle scope);

// What a field of an order record holds, as the typed stubs show it.
inline constexpr const char* kFieldType = "str | int | float | bool | None";

// Binds record type R (a final subclass of order::Record that is default
// constructible) as `name` in `scope`, with one property per field.
template <class R>
nb::class_<R, order::Record> bind_order_record(nb::handle scope, const char* name, bool constructible = true) {
    const order::Schema& schema = R().schema();
    nb::class_<R, order::Record> cls(scope, name, schema.doc);
    if (constructible) cls.def(nb::new_([]() { return std::make_shared<R>(); }));
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const char* field = schema.fields[i].name;
        cls.def_prop_rw(
            field,
            [i](const R& self) {
                order::Value v;
                {
                    std::lock_guard g(order::state_mutex());
                    v = self.get(i);
                }
                return to_python(v);
            },
            [i](R& self, nb::handle value) {
                order::Value v = to_value(value, self.schema().fields[i].name);
                std::lock_guard g(order::state_mutex());
                self.set(i, std::move(v));
            },
            // A row of a history query holds its JSON values as they came.
            nb::for_getter(nb::sig(keep_name(std::string("def ") + field + "(self, /) -> " + kFieldType))),
            nb::for_setter(nb::sig(keep_name(std::string("def ") + field + "(self, value: " + kFieldType +
                                             ", /) -> None"))),
            nb::for_setter(nb::arg("value").none()));
    }
    return cls;
}

// A live view of one core registry (text key to record), as the order-message
// objects expose their maps.
struct RecordMapView {
    order::RecordMapPtr map;
};

nb::object make_map_view(const order::RecordMapPtr& map);
// A new registry holding what `value` holds: a registry view (its map is
// shared, not copied) or a dict of text keys to records of `schema`.
order::RecordMapPtr map_from_python(nb::handle value, const order::Schema& schema, const char* what);

}  // namespace varnex::bind
