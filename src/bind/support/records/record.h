// Record types declared by a field table.
//
// Every record the library hands to Python (catalogue items, HTTP results,
// quote ticks, login results, ...) is a C-level type built here from a table of
// fields. Instances keep one object slot per field, so the C++ side fills a
// record without any attribute look-up, and Python reads fields as plain
// member descriptors (or, the deferred fields of a lazy type, as getters).
//
// A data record compares field by field (same type only), prints as
// `Name(field='text', other=1)` and has no hash. A plain record compares by
// identity and keeps the interpreter's default text form.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace varnex::bind {

namespace nb = nanobind;

enum class RecordInit {
    FromJson,  // Record(data): `data` must be exactly a dict; each field is read from its key
    Fields,    // Record(f1, f2, ...): every field by position or by name
    None,      // not constructible from Python with arguments (holders, records built by C++)
    Custom,    // the table's own `custom_init` (records built from message fields, ...)
};

// Default of an optional field: none, or a value the table gives.
using DefaultFactory = PyObject* (*)();  // returns a new reference

struct FieldSpec {
    const char* name;
    const char* key = nullptr;   // JSON key; the field's own name when null
    bool required = true;        // FromJson: a missing key fails; Fields: no default
    const char* doc = nullptr;
    DefaultFactory dflt = nullptr;  // optional fields only; none when null
    // Type of the value as an annotation ("str", "list[float]"); the field
    // holds any value when null. Typed stubs and typing.get_type_hints read it.
    const char* type = nullptr;
    // Lazy types only: the field may be made on its first read (a getter);
    // the others are plain members, filled when the record is.
    bool deferred = false;
};

struct RecordSpec {
    const char* module;    // e.g. "varnex.core.webcaller"
    const char* qualname;  // e.g. "HttpResponse", or "Sign.SignResponse" for a nested type
    const char* doc;       // documentation text of the type
    std::vector<FieldSpec> fields;
    RecordInit init = RecordInit::FromJson;
    bool data = true;      // data record (eq / repr / no hash) or plain record
    initproc custom_init = nullptr;  // RecordInit::Custom: fills every slot or fails
    // RecordInit::Custom: the constructor's parameters, e.g. "(contract, data)";
    // the other kinds derive theirs from the fields.
    const char* init_signature = nullptr;
    // Fields (those marked deferred) made into Python objects only when
    // first read (see LazyTail): the records of the quote streams, whose
    // callbacks mostly read a few.
    bool lazy = false;
};

// The tail of a lazy record, after its value slots. A builder that defers
// fields keeps what it needs to make them in `data` (the record owns it) and
// sets their bits in `pending`; their slots are null, or hold a value of an
// earlier filling that `settle` may reuse (never shown: a pending slot is
// settled before it is read). `settle` makes the value of slot `i` (and may
// make others: it fills every slot it makes and clears their bits),
// returning -1 with an error set when Python fails.
// Every read of a field (attribute, equality, text form, record_slots,
// record_get) settles it first, so a deferred field looks exactly like a
// filled one. GIL held for every use.
struct LazyTail {
    int (*settle)(PyObject* self, std::size_t i) = nullptr;
    std::uint64_t pending = 0;
    void* data = nullptr;     // malloc'd, freed with the record
    std::size_t capacity = 0;  // bytes at `data`
};

// The tail of a record of a lazy type, or null for other records.
LazyTail* lazy_tail(PyObject* self);
// The value slots as they are, deferred fields null (builders only).
inline PyObject** record_raw_slots(PyObject* self) {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(PyObject));
}
// Makes every deferred field of a record; false with an error set when
// Python fails.
bool settle_record(PyObject* self);

// Creates the Python type for `spec`, which must outlive the type (keep specs
// in static storage). The type is not added to any module.
nb::object make_record_type(const RecordSpec& spec);

// The table a record type was made from, or null for other types.
const RecordSpec* record_spec(PyTypeObject* type);

// Builds an instance directly from values given in field order; missing
// trailing values become none. Never calls __init__.
nb::object new_record(nb::handle type, std::span<const nb::object> values);
inline nb::object new_record(nb::handle type, std::initializer_list<nb::object> values) {
    return new_record(type, std::span<const nb::object>(values.begin(), values.size()));
}

// Borrowed pointer to the value slots of a record instance (field order),
// every deferred field made first (a failure to make one leaves its slot
// null with the error set).
PyObject** record_slots(PyObject* self);

// Reads field `i` of a record (new reference as nb::object; none when unset).
nb::object record_get(nb::handle self, size_t i);
// Replaces field `i` of a record.
void record_set(nb::handle self, size_t i, nb::handle value);

// Adds `type` to `scope` (a module or a class) under its last qualname part.
void add_record_type(nb::handle scope, const nb::object& type);

}  // namespace varnex::bind
