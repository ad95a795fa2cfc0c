/*
 * Turns field tables into C-level Python types and implements how their instances are created,
 * read, compared, printed and freed. An instance is the object header, one object pointer per
 * field and, for lazy types, a LazyTail at the very end; the code finds slots and tail by this
 * layout alone. make_record_type lays out the type and registers its TypeInfo, which the
 * constructors, text form and error messages look up again. Deferred fields carry a pending bit,
 * and the reading paths settle that bit before they use the slot. The collector hooks work on raw
 * slots instead.
 */
#include "bind/support/records/record.h"

#include "bind/support/calls/args.h"

#include <structmember.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace varnex::bind {

namespace {

// What a record type needs at run time besides its spec. Never freed: record
// types live as long as the process.
struct TypeInfo {
    // Points at the caller's table without copying it, so the table has to outlive the type.
    const RecordSpec* spec = nullptr;
    std::string full_name;             // "module.Leaf", storage of tp_name
    std::string doc;                   // text signature and documentation, storage of tp_doc
    // Each entry owns one reference, kept for good; the list runs parallel to spec->fields.
    std::vector<PyObject*> keys;       // interned JSON keys, field order
    std::vector<PyMemberDef> members;  // null-terminated
    std::vector<PyGetSetDef> getsets;  // lazy types: null-terminated
};

// Touched only with the GIL held (type creation and look-ups).
std::unordered_map<PyTypeObject*, TypeInfo*>& registry() {
    // Allocated with new so that no destructor runs at exit, when instances may still need their
    // entry.
    static auto* map = new std::unordered_map<PyTypeObject*, TypeInfo*>();
    return *map;
}

// Matches the exact type. Record types are created without the base-type flag, so Python cannot
// subclass them and an instance's own type is the key that was registered.
TypeInfo* info_of(PyTypeObject* tp) {
    auto& reg = registry();
    auto it = reg.find(tp);
    return it == reg.end() ? nullptr : it->second;
}

// Lazy record types are the ones whose fields are getters (a test with no
// look-up that holds in every module: each extension module links its own
// copy of these functions, so their addresses tell nothing).
inline bool is_lazy(PyTypeObject* tp) { return tp->tp_getset != nullptr; }

// Derives the field count from the instance size, without a registry look-up. With a 16-byte
// header, 8-byte pointers and a 32-byte tail, a lazy type of 3 fields has size 72, and (72 - 32 -
// 16) / 8 = 3. Any change to the layout in make_record_type must be repeated here.
inline Py_ssize_t slot_count(PyTypeObject* tp) {
    const Py_ssize_t tail = is_lazy(tp) ? static_cast<Py_ssize_t>(sizeof(LazyTail)) : 0;
    return (tp->tp_basicsize - tail - static_cast<Py_ssize_t>(sizeof(PyObject))) /
           static_cast<Py_ssize_t>(sizeof(PyObject*));
}

inline PyObject** slots_of(PyObject* self) { return record_raw_slots(self); }

// Valid for lazy types only: on another record this address falls inside the slots or the header.
// With the sizes above, the tail of a 3-field record starts at byte 40, right after its last slot.
inline LazyTail* tail_of(PyObject* self) {
    return reinterpret_cast<LazyTail*>(reinterpret_cast<char*>(self) + Py_TYPE(self)->tp_basicsize -
                                       static_cast<Py_ssize_t>(sizeof(LazyTail)));
}

// Makes deferred field `i` when it is one; false with an error set when
// Python fails.
inline bool settle_field(PyObject* self, std::size_t i) {
    // A type without a tail must return here, before tail_of is used. The test below shifts first
    // and masks second: with pending 0b0100, field 2 is waiting and field 1 is not.
    if (!is_lazy(Py_TYPE(self))) return true;
    LazyTail* t = tail_of(self);
    if (!(t->pending >> i & 1)) return true;
    return t->settle(self, i) == 0;
}

// Gives a pointer into the argument, not a copy: "Sign.SignResponse" yields its tail
// "SignResponse", and a name without a dot comes back whole.
const char* leaf_name(const char* qualname) {
    const char* dot = std::strrchr(qualname, '.');
    return dot ? dot + 1 : qualname;
}

// Ignores the constructor arguments, which __init__ receives separately. Filling the slots with
// None means a field read before __init__ has run gives None and not an AttributeError. The
// allocator zeroes the memory, so a lazy tail starts with nothing pending.
PyObject* rec_new(PyTypeObject* tp, PyObject*, PyObject*) {
    PyObject* self = tp->tp_alloc(tp, 0);
    if (!self) return nullptr;
    PyObject** s = slots_of(self);
    for (Py_ssize_t i = 0, n = slot_count(tp); i < n; ++i) s[i] = Py_NewRef(Py_None);
    return self;
}

// Reports the type as well, because an instance of a heap type owns a reference to it. Slots are
// read raw, as no field may be made during a collection; Py_VISIT skips null ones.
int rec_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    PyObject** s = slots_of(self);
    for (Py_ssize_t i = 0, n = slot_count(Py_TYPE(self)); i < n; ++i) Py_VISIT(s[i]);
    return 0;
}

int rec_clear(PyObject* self) {
    PyObject** s = slots_of(self);
    // Dropping the pending bits first keeps a later read from settling fields into a cleared
    // record; it finds a null slot instead.
    if (is_lazy(Py_TYPE(self))) tail_of(self)->pending = 0;
    for (Py_ssize_t i = 0, n = slot_count(Py_TYPE(self)); i < n; ++i) Py_CLEAR(s[i]);
    return 0;
}

void rec_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    // Untracking comes first so that a collection started by the releases below cannot visit a
    // half-emptied object. The type is released last, since tp_free is still reached through it.
    PyObject_GC_UnTrack(self);
    rec_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

void lazy_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    rec_clear(self);
    // Freed here and not in rec_clear, which the collector may call on a record that is still
    // referenced. A null `data` is fine for free.
    std::free(tail_of(self)->data);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// A field of a lazy record: made on its first read; then as a member reads.
PyObject* lazy_get(PyObject* self, void* closure) {
    // The closure carries the field index itself, cast to a pointer when the getter was declared.
    const auto i = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
    if (!settle_field(self, i)) return nullptr;  // (by its pending bit: a waiting slot may hold an old value)
    PyObject* v = slots_of(self)[i];
    if (!v) {
        TypeInfo* ti = info_of(Py_TYPE(self));
        PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'", Py_TYPE(self)->tp_name,
                     ti->spec->fields[i].name);
        return nullptr;
    }
    return Py_NewRef(v);
}

// Python calls this with a null `value` for `del record.field`. Deleting a field that is still
// pending succeeds, as it counts as present although its slot may be null; deleting one already
// unset raises AttributeError.
int lazy_set(PyObject* self, PyObject* value, void* closure) {
    const auto i = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
    LazyTail* t = tail_of(self);
    PyObject** s = slots_of(self);
    const bool pending = t->pending >> i & 1;
    // Cancels the deferred making, or the next read would settle the field and overwrite the value
    // stored here.
    t->pending &= ~(std::uint64_t{1} << i);
    if (!value && !s[i] && !pending) {
        PyErr_SetString(PyExc_AttributeError, info_of(Py_TYPE(self))->spec->fields[i].name);
        return -1;
    }
    // The slot gets its new content before the old value is released, because that release can run
    // Python code which reads this record.
    Py_XSETREF(s[i], Py_XNewRef(value));
    return 0;
}

// Puts `v` (borrowed), or the field's default where `v` is null, into slot
// `i`; -1 with an error set when the default cannot be made.
int put_or_default(PyObject** s, std::size_t i, const FieldSpec& field, PyObject* v) {
    // A given value gains a reference, while a factory's result already is one, so the slot owns
    // exactly one either way. A missing value with the factory int_zero stores 0; without a
    // factory it stores None.
    v = v ? Py_NewRef(v) : field.dflt ? field.dflt() : Py_NewRef(Py_None);
    if (!v) return -1;
    Py_XSETREF(s[i], v);
    return 0;
}

int init_from_json(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"data", nullptr};
    PyObject* data = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:__init__", const_cast<char**>(kwlist), &data))
        return -1;
    // Subclasses of dict are refused too, so the look-ups below read the dict's own storage and no
    // overridden method takes part.
    if (!PyDict_CheckExact(data)) {
        set_arg_type_error("data", "dict", data);
        return -1;
    }
    TypeInfo* ti = info_of(Py_TYPE(self));
    PyObject** s = slots_of(self);
    const auto& fields = ti->spec->fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        PyObject* v = PyDict_GetItemWithError(data, ti->keys[i]);
        if (!v) {
            // A null result means either an absent key or a failed look-up, and only the error
            // indicator tells them apart. An absent optional key goes on to its default; a key
            // present with the value None is stored as None.
            if (PyErr_Occurred()) return -1;
            if (fields[i].required) {
                PyErr_SetObject(PyExc_KeyError, ti->keys[i]);
                return -1;
            }
        }
        if (put_or_default(s, i, fields[i], v) < 0) return -1;
    }
    return 0;
}

int init_fields(PyObject* self, PyObject* args, PyObject* kwds) {
    TypeInfo* ti = info_of(Py_TYPE(self));
    const auto& fields = ti->spec->fields;
    const char* qn = ti->spec->qualname;
    const Py_ssize_t n = static_cast<Py_ssize_t>(fields.size());
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    // The message counts self, as Python's own functions do: 6 values for a 5-field record report
    // "takes 6 positional arguments but 7 were given".
    if (given > n) {
        PyErr_Format(PyExc_TypeError, "%s.__init__() takes %zd positional arguments but %zd were given",
                     qn, n + 1, given + 1);
        return -1;
    }
    // Values are collected by field index before any slot changes, so an unknown or repeated
    // argument fails with the record untouched. A null entry means not given, whereas an explicit
    // None is a real pointer and suppresses the default. The argument tuple and keyword dict keep
    // the values alive meanwhile.
    std::vector<PyObject*> vals(fields.size(), nullptr);  // borrowed
    for (Py_ssize_t i = 0; i < given; ++i) vals[i] = PyTuple_GET_ITEM(args, i);
    if (kwds) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwds, &pos, &k, &v)) {
            Py_ssize_t idx = -1;
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (PyUnicode_Check(k) && PyUnicode_CompareWithASCIIString(k, fields[i].name) == 0) {
                    idx = i;
                    break;
                }
            }
            if (idx < 0) {
                PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'", qn, k);
                return -1;
            }
            if (vals[idx]) {
                PyErr_Format(PyExc_TypeError, "%s.__init__() got multiple values for argument '%s'", qn,
                             fields[idx].name);
                return -1;
            }
            vals[idx] = v;
        }
    }
    PyObject** s = slots_of(self);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!vals[i] && fields[i].required) {
            PyErr_Format(PyExc_TypeError, "%s.__init__() missing 1 required positional argument: '%s'", qn,
                         fields[i].name);
            return -1;
        }
        if (put_or_default(s, i, fields[i], vals[i]) < 0) return -1;
    }
    return 0;
}

// Returns null so that a caller can raise and return in one statement.
PyObject* unset_field(PyObject* self, size_t i) {
    TypeInfo* ti = info_of(Py_TYPE(self));
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", ti->spec->qualname,
                 ti->spec->fields[i].name);
    return nullptr;
}

PyObject* rec_repr(PyObject* self) {
    if (!settle_record(self)) return nullptr;
    TypeInfo* ti = info_of(Py_TYPE(self));
    const auto& fields = ti->spec->fields;
    // Guards against a record that contains itself, directly or through a list: the inner visit
    // prints "...". A nonzero result returns without Py_ReprLeave, which belongs to the outer
    // call; after a zero result every path must reach it.
    int rc = Py_ReprEnter(self);
    if (rc != 0) return rc > 0 ? PyUnicode_FromString("...") : nullptr;
    PyObject* parts = PyList_New(0);
    PyObject* result = nullptr;
    if (parts) {
        PyObject** s = slots_of(self);
        bool ok = true;
        for (size_t i = 0; i < fields.size() && ok; ++i) {
            if (!s[i]) {
                unset_field(self, i);
                ok = false;
                break;
            }
            PyObject* p = PyUnicode_FromFormat("%s=%R", fields[i].name, s[i]);
            ok = p && PyList_Append(parts, p) == 0;
            Py_XDECREF(p);
        }
        if (ok) {
            PyObject* sep = PyUnicode_FromString(", ");
            PyObject* body = sep ? PyUnicode_Join(sep, parts) : nullptr;
            if (body) result = PyUnicode_FromFormat("%s(%U)", ti->spec->qualname, body);
            Py_XDECREF(body);
            Py_XDECREF(sep);
        }
        Py_DECREF(parts);
    }
    Py_ReprLeave(self);
    return result;
}

PyObject* rec_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets the interpreter try the other operand and then fall back to identity for
    // == and !=, or to a TypeError for ordering.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    if (!settle_record(self) || !settle_record(other)) return nullptr;
    PyObject** a = slots_of(self);
    PyObject** b = slots_of(other);
    bool equal = true;
    for (Py_ssize_t i = 0, n = slot_count(Py_TYPE(self)); i < n && equal; ++i) {
        if (!a[i]) return unset_field(self, static_cast<size_t>(i));
        if (!b[i]) return unset_field(other, static_cast<size_t>(i));
        // Identical objects count as equal without a call to their __eq__, so two records sharing
        // one NaN object match in that field. The loop stops at the first difference, and later
        // unset fields then raise nothing.
        int r = PyObject_RichCompareBool(a[i], b[i], Py_EQ);
        if (r < 0) return nullptr;
        equal = r == 1;
    }
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The constructor's parameters in the interpreter's text-signature form,
// which help(), inspect.signature and stub generators read; empty when the
// type takes no arguments from Python or its constructor does not say. A
// required field after an optional one can only be written with a default.
std::string init_signature(const RecordSpec& spec) {
    switch (spec.init) {
        case RecordInit::FromJson: return "(data)";
        case RecordInit::None: return "";
        case RecordInit::Custom: return spec.init_signature ? spec.init_signature : "";
        case RecordInit::Fields: break;
    }
    std::string sig = "(";
    bool optional = false;
    for (const FieldSpec& f : spec.fields) {
        if (sig.size() > 1) sig += ", ";
        sig += f.name;
        // Once one optional field is seen, the rest all carry a default, as Python's syntax
        // demands. Required a, optional b without a factory and required c give "(a, b=None,
        // c=...)"; init_fields still insists on c.
        optional = optional || !f.required;
        if (optional) sig += f.required || f.dflt ? "=..." : "=None";
    }
    return sig + ")";
}

// The value types of the typed fields as the type's __annotations__.
void set_annotations(PyObject* type, const RecordSpec& spec) {
    nb::dict annotations;
    for (const FieldSpec& f : spec.fields)
        if (f.type) annotations[f.name] = nb::str(f.type);
    // A table without typed fields leaves the attribute unset rather than empty.
    if (annotations.size() && PyObject_SetAttrString(type, "__annotations__", annotations.ptr()) < 0)
        throw nb::python_error();
}

}  // namespace

nb::object make_record_type(const RecordSpec& spec) {
    // On the heap because the type keeps pointing into these strings and vectors. The vectors must
    // be complete before their data() is put into a slot, since a later push_back could move them.
    auto* ti = new TypeInfo();
    ti->spec = &spec;
    ti->full_name = std::string(spec.module) + "." + leaf_name(spec.qualname);
    const size_t n = spec.fields.size();
    for (size_t i = 0; i < n; ++i) {
        const FieldSpec& f = spec.fields[i];
        PyObject* key = PyUnicode_InternFromString(f.key ? f.key : f.name);
        if (!key) throw nb::python_error();
        ti->keys.push_back(key);
        // Only deferred fields of a lazy type need a getter. The others become members at a fixed
        // offset, field 2 at 16 + 2 * 8 = 32 with a 16-byte header, and T_OBJECT_EX makes a null
        // slot raise AttributeError.
        if (spec.lazy && f.deferred)
            ti->getsets.push_back(PyGetSetDef{f.name, lazy_get, lazy_set, f.doc,
                                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(i))});
        else
            ti->members.push_back(PyMemberDef{const_cast<char*>(f.name), T_OBJECT_EX,
                                              static_cast<Py_ssize_t>(sizeof(PyObject) + i * sizeof(PyObject*)), 0,
                                              const_cast<char*>(f.doc)});
    }
    ti->members.push_back(PyMemberDef{nullptr, 0, 0, 0, nullptr});
    ti->getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(rec_new)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.lazy ? lazy_dealloc : rec_dealloc)});
    slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(rec_traverse)});
    slots.push_back({Py_tp_clear, reinterpret_cast<void*>(rec_clear)});
    // Left out for other types even though the list exists: is_lazy tests just this pointer, and a
    // non-lazy type carrying it would be taken to have a tail.
    if (spec.lazy) slots.push_back({Py_tp_getset, ti->getsets.data()});  // marks the type lazy
    slots.push_back({Py_tp_members, ti->members.data()});
    const std::string sig = init_signature(spec);
    // The interpreter recognises the leaf name, the signature and the "--" line, serves them as
    // __text_signature__ and strips them from __doc__. The name must therefore equal the last part
    // of tp_name.
    if (!sig.empty()) ti->doc = std::string(leaf_name(spec.qualname)) + sig + "\n--\n\n";
    if (spec.doc) ti->doc += spec.doc;
    if (!ti->doc.empty()) slots.push_back({Py_tp_doc, ti->doc.data()});
    switch (spec.init) {
        case RecordInit::FromJson: slots.push_back({Py_tp_init, reinterpret_cast<void*>(init_from_json)}); break;
        case RecordInit::Fields: slots.push_back({Py_tp_init, reinterpret_cast<void*>(init_fields)}); break;
        case RecordInit::None: break;
        case RecordInit::Custom: slots.push_back({Py_tp_init, reinterpret_cast<void*>(spec.custom_init)}); break;
    }
    if (spec.data) {
        slots.push_back({Py_tp_repr, reinterpret_cast<void*>(rec_repr)});
        slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(rec_richcompare)});
        // Equality follows field values that can change, so hash() raises TypeError. Plain records
        // skip all three slots and keep identity hashing.
        slots.push_back({Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)});
    }
    slots.push_back({0, nullptr});

    const std::size_t tail = spec.lazy ? sizeof(LazyTail) : 0;
    PyType_Spec ts{ti->full_name.c_str(), static_cast<int>(sizeof(PyObject) + n * sizeof(PyObject*) + tail), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots.data()};
    PyObject* type = PyType_FromSpec(&ts);
    if (!type) throw nb::python_error();
    nb::object result = nb::steal(type);
    // Has to follow type creation, which installs rec_new. new_record still works for such types
    // because it allocates through tp_alloc.
    if (spec.init == RecordInit::None) {
        // Built by the library only: Python code cannot construct one.
        reinterpret_cast<PyTypeObject*>(type)->tp_new = nullptr;
    }
    // The interpreter takes the qualified name from the part after the last dot of tp_name, so a
    // nested type would otherwise lose its outer class.
    if (std::strchr(spec.qualname, '.')) result.attr("__qualname__") = nb::str(spec.qualname);
    if (!spec.doc) result.attr("__doc__") = nb::none();
    set_annotations(type, spec);
    registry()[reinterpret_cast<PyTypeObject*>(type)] = ti;
    return result;
}

const RecordSpec* record_spec(PyTypeObject* type) {
    TypeInfo* ti = info_of(type);
    return ti ? ti->spec : nullptr;
}

// Values beyond the field count are ignored, and an invalid nb::object counts as missing. No field
// of a lazy type is pending at first; a builder sets the bits afterwards through lazy_tail.
nb::object new_record(nb::handle type, std::span<const nb::object> values) {
    auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
    PyObject* self = tp->tp_alloc(tp, 0);
    if (!self) throw nb::python_error();
    PyObject** s = slots_of(self);
    const Py_ssize_t n = slot_count(tp);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = static_cast<size_t>(i) < values.size() && values[i].is_valid() ? values[i].ptr() : Py_None;
        s[i] = Py_NewRef(v);
    }
    return nb::steal(self);
}

LazyTail* lazy_tail(PyObject* self) { return is_lazy(Py_TYPE(self)) ? tail_of(self) : nullptr; }

bool settle_record(PyObject* self) {
    if (!is_lazy(Py_TYPE(self))) return true;
    LazyTail* t = tail_of(self);
    // Takes the lowest set bit each round: pending 0b1010 settles field 1, then field 3. The mask
    // is read afresh because one settle call may make several fields, and the loop ends only if
    // settle clears the bit it was asked for.
    while (t->pending) {
        const auto i = static_cast<std::size_t>(std::countr_zero(t->pending));
        if (t->settle(self, i) < 0) return false;
    }
    return true;
}

PyObject** record_slots(PyObject* self) {
    // The result is dropped, so a caller learns of a failure from the Python error indicator, not
    // from the returned pointer.
    settle_record(self);
    return slots_of(self);
}

nb::object record_get(nb::handle self, size_t i) {
    if (!settle_field(self.ptr(), i)) throw nb::python_error();
    PyObject* v = slots_of(self.ptr())[i];
    // An unset field gives None here, while the same read from Python raises AttributeError.
    return v ? nb::borrow(v) : nb::none();
}

void record_set(nb::handle self, size_t i, nb::handle value) {
    // As in lazy_set, the bit goes first so that settling cannot replace the new value. `value`
    // must be a real object; None is passed as such, not as a null handle.
    if (LazyTail* t = lazy_tail(self.ptr())) t->pending &= ~(std::uint64_t{1} << i);
    Py_XSETREF(slots_of(self.ptr())[i], Py_NewRef(value.ptr()));
}

void add_record_type(nb::handle scope, const nb::object& type) {
    auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
    TypeInfo* ti = info_of(tp);
    // A type missing from this registry is still added, under the last part of its tp_name. For a
    // nested type, `scope` should be the outer class, as only the leaf name is set.
    nb::setattr(scope, leaf_name(ti ? ti->spec->qualname : tp->tp_name), type);
}

}  // namespace varnex::bind
