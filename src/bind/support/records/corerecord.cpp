/*
 * Converts between Python objects and the core's order values, records and registries, and binds
 * the Python types that expose them. Incoming values pass through plain_value, with to_value
 * refusing what does not fit and request_value turning it into text. Records and maps are shared
 * with the core, so bound methods read or change them under order::state_mutex. They convert
 * arguments before taking that lock and build Python results after releasing it, working from
 * copied values or shared pointers. ensure_order_record_types has to run before a concrete record
 * type is bound, since those types name Record as their base.
 */
#include "bind/support/records/corerecord.h"

#include <string>
#include <vector>

#include "bind/support/calls/args.h"

namespace varnex::bind {

using order::Record;
using order::RecordMap;
using order::RecordMapPtr;
using order::RecordPtr;
using order::Value;

nb::object to_python(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: return nb::none();
        case Value::Kind::Text: {
            const std::string& s = *v.text_if();
            // With "replace", stored bytes that are not UTF-8 become U+FFFD, so reading such a
            // field does not raise.
            PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
            if (!o) throw nb::python_error();
            return nb::steal(o);
        }
        case Value::Kind::Int: return nb::int_(v.int_value());
        case Value::Kind::Float: return nb::float_(v.float_value());
        case Value::Kind::Bool: return nb::bool_(v.bool_value());
    }
    return nb::none();
}

namespace {

// Copies the text, because the buffer belongs to the str object. A str with lone surrogates has no
// UTF-8 form and raises here.
std::string utf8_of(nb::handle h) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string(p, static_cast<std::size_t>(n));
}

// Exact values of the kinds a field holds; false for anything else.
bool plain_value(nb::handle h, Value& out) {
    PyObject* o = h.ptr();
    if (o == Py_None) {
        out = Value::none();
    } else if (PyBool_Check(o)) {
        // This test has to come before the int test: PyLong_Check accepts True and False too, and
        // they would be stored as 1 and 0.
        out = Value::boolean(o == Py_True);
    } else if (PyLong_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        // -1 may be a real value, an overflow or an error. Overflow sets no exception, so it falls
        // through to the flag below.
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        // An int outside the signed 64-bit range, such as 2**63, is reported as not plain; the
        // caller decides between an error and text.
        if (overflow) return false;
        out = Value::integer(v);
    } else if (PyFloat_Check(o)) {
        out = Value::real(PyFloat_AS_DOUBLE(o));
    } else if (PyUnicode_Check(o)) {
        out = Value::text(utf8_of(h));
    } else {
        return false;
    }
    return true;
}

}  // namespace

Value to_value(nb::handle h, const char* label) {
    Value v;
    if (plain_value(h, v)) return v;
    // An int gets this far only by overflowing, since plain_value accepts the others. It has the
    // right type but not the right size, hence ValueError here and TypeError below.
    if (PyLong_Check(h.ptr()))
        throw nb::value_error((std::string(label) + ": integer too large for an order record").c_str());
    PyErr_Format(PyExc_TypeError, "%s takes text, a number, True/False or None, not %.200s", label,
                 Py_TYPE(h.ptr())->tp_name);
    throw nb::python_error();
}

// What plain_value rejects is kept as str(h): 2**63 becomes the text "9223372036854775808". An
// exception raised by the object's own __str__ propagates.
Value request_value(nb::handle h) {
    Value v;
    if (plain_value(h, v)) return v;
    nb::str s = nb::str(h);
    return Value::text(utf8_of(s));
}

void assign_request_value(Value& slot, nb::handle h) {
    // Only an exact str takes the short way, which hands the interpreter's cached UTF-8 to the
    // slot without an intermediate std::string.
    if (PyUnicode_CheckExact(h.ptr())) {
        Py_ssize_t n = 0;
        if (const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n)) {
            slot.assign_text(std::string_view(p, static_cast<std::size_t>(n)));
            return;
        }
        PyErr_Clear();  // lone surrogates: the slower way below
    }
    // The conversion finishes before the assignment, so `slot` keeps its old value when
    // request_value throws, as it does for text that cannot be encoded.
    slot = request_value(h);
}

nb::object py_record(const RecordPtr& rec) {
    if (!rec) return nb::none();
    return nb::cast(rec);
}

// Schemas are compared by address, so a record matches only if it uses the very same Schema
// object. Without a schema, any order record passes.
RecordPtr core_record(nb::handle h, const char* what, const order::Schema* schema) {
    Record* rec = nullptr;
    if (nb::isinstance<Record>(h)) rec = nb::inst_ptr<Record>(h);
    if (!rec || (schema && &rec->schema() != schema)) {
        const char* expected = schema ? schema->qualname : "an order record";
        raise_arg_type_error(what, expected, h);
    }
    // Returns shared ownership, so the record can outlive its Python object. This requires that
    // the record is already held by a shared_ptr.
    return rec->shared_from_this();
}

// ---- registry views --------------------------------------------------------------

namespace {

// Used where a key is about to be stored, so a key that is not text is an error. The reading
// methods treat such a key as absent instead.
std::string key_text(nb::handle key) {
    if (!PyUnicode_Check(key.ptr())) {
        PyErr_Format(PyExc_TypeError, "order registry keys are text, not %.200s", Py_TYPE(key.ptr())->tp_name);
        throw nb::python_error();
    }
    return utf8_of(key);
}

// Takes a snapshot under the lock. The callers loop over it after the lock is released, so no
// Python object is created while the core's threads wait for the mutex.
std::vector<std::pair<std::string, RecordPtr>> entries_of(const RecordMapView& v) {
    std::lock_guard g(order::state_mutex());
    return v.map->entries();
}

// Goes through to_python so that keys and record text get the same U+FFFD replacement as field
// values.
nb::str py_text(const std::string& s) { return nb::steal<nb::str>(to_python(Value::text(s)).release()); }

void bind_map_view(nb::handle scope) {
    nb::class_<RecordMapView>(scope, "RecordMap",
                              "登錄表: 以文字鍵對應委託或成交紀錄 (與 dict 相同的讀取方式)")
        .def("__len__",
             [](const RecordMapView& v) {
                 std::lock_guard g(order::state_mutex());
                 return v.map->size();
             })
        .def("__contains__",
             [](const RecordMapView& v, nb::handle key) {
                 // A key that is not text cannot be in the map, so the answer is False and not a
                 // TypeError.
                 if (!PyUnicode_Check(key.ptr())) return false;
                 const std::string k = utf8_of(key);
                 std::lock_guard g(order::state_mutex());
                 return v.map->contains(k);
             },
             nb::arg("key").none())
        .def("__getitem__",
             [](const RecordMapView& v, nb::handle key) {
                 // Stays null both for a key that is not text and for one that is not found, so
                 // both end in the same KeyError carrying the caller's own key object.
                 RecordPtr rec;
                 if (PyUnicode_Check(key.ptr())) {
                     const std::string k = utf8_of(key);
                     std::lock_guard g(order::state_mutex());
                     rec = v.map->find(k);
                 }
                 if (!rec) {
                     PyErr_SetObject(PyExc_KeyError, key.ptr());
                     throw nb::python_error();
                 }
                 return py_record(rec);
             },
             nb::arg("key").none())
        .def(
            "get",
            [](const RecordMapView& v, nb::handle key, nb::handle dflt) -> nb::object {
                if (!PyUnicode_Check(key.ptr())) return nb::borrow(dflt);
                const std::string k = utf8_of(key);
                RecordPtr rec;
                {
                    // The inner block ends the lock before py_record runs, which may create a
                    // Python object.
                    std::lock_guard g(order::state_mutex());
                    rec = v.map->find(k);
                }
                return rec ? py_record(rec) : nb::borrow(dflt);
            },
            nb::arg("key").none(), nb::arg("default").none() = nb::none())
        .def("__setitem__",
             [](RecordMapView& v, nb::handle key, nb::handle value) {
                 // Key and value are both checked before the lock is taken, so a refused
                 // assignment leaves the registry unchanged. The value must have the schema the
                 // map says it holds.
                 std::string k = key_text(key);
                 RecordPtr rec = core_record(value, "value", v.map->holds());
                 std::lock_guard g(order::state_mutex());
                 v.map->put(std::move(k), std::move(rec));
             })
        .def("keys",
             [](const RecordMapView& v) {
                 nb::list out;
                 for (auto& e : entries_of(v)) out.append(py_text(e.first));
                 return out;
             })
        .def("values",
             [](const RecordMapView& v) {
                 nb::list out;
                 for (auto& e : entries_of(v)) out.append(py_record(e.second));
                 return out;
             })
        .def("items",
             [](const RecordMapView& v) {
                 nb::list out;
                 for (auto& e : entries_of(v)) out.append(nb::make_tuple(py_text(e.first), py_record(e.second)));
                 return out;
             })
        .def("__iter__",
             [](const RecordMapView& v) {
                 // Iteration runs over a list of the keys as they were at this moment, so entries
                 // added or removed during the loop neither disturb it nor show up in it.
                 nb::list keys;
                 for (auto& e : entries_of(v)) keys.append(py_text(e.first));
                 return nb::iter(keys);
             })
        .def("copy",
             [](const RecordMapView& v) {
                 // The result is a plain dict detached from the registry, but its values are the
                 // same live records and not copies.
                 nb::dict out;
                 for (auto& e : entries_of(v)) out[py_text(e.first)] = py_record(e.second);
                 return out;
             })
        .def("__repr__", [](const RecordMapView& v) {
            nb::dict out;
            for (auto& e : entries_of(v)) out[py_text(e.first)] = py_record(e.second);
            return nb::repr(out);
        });
}

// ---- the base type of records ----------------------------------------------------

std::vector<Value> values_of(const Record& r) {
    // The values are copied in one locked step, so text form and comparison see a single state of
    // the record even while another thread updates it.
    std::lock_guard g(order::state_mutex());
    return r.values();
}

void bind_record_base(nb::handle scope) {
    nb::class_<Record> cls(scope, "OrderRecord", "委託與成交紀錄的共同型別");
    cls.def("__repr__",
             [](nb::handle self) {
                 const Record& r = nb::cast<const Record&>(self);
                 // Values and schema fields share one index order, which the loop below uses to
                 // pair each name with its value.
                 const std::vector<Value> vals = values_of(r);
                 const order::Schema& s = r.schema();
                 std::string out = s.qualname;
                 out.push_back('(');
                 for (std::size_t i = 0; i < vals.size(); ++i) {
                     if (i) out += ", ";
                     out += s.fields[i].name;
                     out.push_back('=');
                     nb::str rep = nb::repr(to_python(vals[i]));
                     out += rep.c_str();
                 }
                 out.push_back(')');
                 return py_text(out);
             })
        .def("__eq__",
             [](nb::handle self, nb::handle other) -> nb::object {
                 // NotImplemented lets Python ask the other operand; if that declines too, ==
                 // falls back to identity and gives False for two different objects.
                 if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return nb::borrow(Py_NotImplemented);
                 if (self.is(other)) return nb::bool_(true);
                 // The two records are copied one after the other, each under its own lock, so the
                 // mutex is never taken twice at once. The comparison itself runs unlocked.
                 const std::vector<Value> a = values_of(nb::cast<const Record&>(self));
                 const std::vector<Value> b = values_of(nb::cast<const Record&>(other));
                 return nb::bool_(a == b);
             })
        .def("__ne__", [](nb::handle self, nb::handle other) -> nb::object {
            if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return nb::borrow(Py_NotImplemented);
            if (self.is(other)) return nb::bool_(false);
            const std::vector<Value> a = values_of(nb::cast<const Record&>(self));
            const std::vector<Value> b = values_of(nb::cast<const Record&>(other));
            return nb::bool_(!(a == b));
        });
    // Records compare by content that can change, so a hash could not stay valid. With None here,
    // hash() and use as a dict key raise TypeError.
    cls.attr("__hash__") = nb::none();
}

}  // namespace

// nb::type is null until a type has been bound, so a repeated call binds nothing again, whichever
// scope it is given.
void ensure_order_record_types(nb::handle scope) {
    if (!nb::type<Record>().is_valid()) bind_record_base(scope);
    if (!nb::type<RecordMapView>().is_valid()) bind_map_view(scope);
}

// The view holds the same map pointer, so writes through it reach the core's registry directly.
nb::object make_map_view(const RecordMapPtr& map) { return nb::cast(RecordMapView{map}); }

// A view hands back its own map, so later changes are visible on both sides. A dict is copied into
// a new map whose records are still shared; the first bad key or value throws and the partly
// filled map is dropped.
RecordMapPtr map_from_python(nb::handle value, const order::Schema& schema, const char* what) {
    if (nb::isinstance<RecordMapView>(value)) return nb::cast<const RecordMapView&>(value).map;
    if (!PyDict_Check(value.ptr())) raise_arg_type_error(what, "dict", value);
    auto map = std::make_shared<RecordMap>(&schema);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(value.ptr(), &pos, &k, &v)) {
        std::string key = key_text(k);
        // No lock is needed for this put, because the new map is still local to this call.
        map->put(std::move(key), core_record(v, "value", &schema));
    }
    return map;
}

}  // namespace varnex::bind
