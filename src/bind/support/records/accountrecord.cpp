/*
 * Builds the Python record types of an account module from the core's field tables and fills data
 * records from answer rows. define_record_module makes one type per layout and one per result.
 * When a data record is constructed, init_from_row finds the layout through the type's spec,
 * checks the row's values with account_field_value and then stores them. The spec map serves
 * constructors made here, while a capsule on the type lets account_layout find the layout from
 * another module too.
 */
#include "bind/support/records/accountrecord.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/support/records/record.h"

namespace varnex::bind {

namespace acc = varnex::account;

namespace {

// PyCapsule_New, the validity check and PyCapsule_GetPointer must all use this same text, or
// account_layout returns null.
constexpr const char* kCapsule = "varnex.account.RecordLayout";

// Allocated once per layout and never freed. Its `spec` address is the lookup key in by_spec, so
// the object must not be moved or copied after registration; `keys` owns one reference per entry,
// in field order.
struct AccountType {
    const acc::RecordLayout* layout = nullptr;
    std::vector<PyObject*> keys;  // interned "TAG<i>"
    RecordSpec spec;
};

// The types this module made (their constructor looks them up). Touched with
// the GIL held only; types live as long as the process.
std::unordered_map<const RecordSpec*, AccountType*>& by_spec() {
    // Held through a pointer that is never deleted, so no destructor runs on the map at process
    // exit.
    static auto* map = new std::unordered_map<const RecordSpec*, AccountType*>();
    return *map;
}

AccountType* account_type(PyTypeObject* type) {
    const RecordSpec* spec = record_spec(type);
    if (!spec) return nullptr;
    auto it = by_spec().find(spec);
    return it == by_spec().end() ? nullptr : it->second;
}

const char* type_name(acc::FieldKind kind) {
    switch (kind) {
        case acc::FieldKind::Integer: return "int";
        case acc::FieldKind::Number: return "float";
        case acc::FieldKind::Text: return "str";
    }
    return nullptr;
}

const char* kind_text(acc::FieldKind kind) {
    switch (kind) {
        case acc::FieldKind::Integer: return "an int";
        case acc::FieldKind::Number: return "a number";
        case acc::FieldKind::Text: return "a str";
    }
    return "";
}

// Works in two passes: convert every field into `values`, then move them into the slots. A missing
// key or a bad value in the last field therefore leaves the record as it was.
int init_from_row(PyObject* self, PyObject* args, PyObject* kwds) {
    AccountType* at = account_type(Py_TYPE(self));
    static const char* kwlist[] = {"row", nullptr};
    PyObject* row = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O", const_cast<char**>(kwlist), &row)) return -1;
    if (!PyDict_Check(row)) {
        PyErr_Format(PyExc_TypeError, "%s() takes one answer row, a dict, not %.200s", at->layout->name,
                     Py_TYPE(row)->tp_name);
        return -1;
    }
    const std::size_t n = at->layout->fields.size();
    std::vector<PyObject*> values(n, nullptr);
    // Releases what has been converted so far. Entries not reached yet are null, hence Py_XDECREF,
    // and the -1 lets callers return the result directly.
    auto drop = [&] {
        for (PyObject* v : values) Py_XDECREF(v);
        return -1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = PyDict_GetItemWithError(row, at->keys[i]);
        if (!v) {
            // The lookup returns null both for a missing key and for a failed lookup; an exception
            // already set is kept instead of being replaced by KeyError.
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, at->keys[i]);
            return drop();
        }
        values[i] = account_field_value(*at->layout, i, v);
        if (!values[i]) return drop();
    }
    PyObject** slots = record_slots(self);
    // Ownership passes to the slot and the old value is released, so calling __init__ again on a
    // filled record does not leak.
    for (std::size_t i = 0; i < n; ++i) Py_XSETREF(slots[i], values[i]);
    return 0;
}

}  // namespace

PyObject* account_field_value(const acc::RecordLayout& layout, std::size_t index, PyObject* value) {
    const acc::RecordField& f = layout.fields[index];
    // bool is a subclass of int in Python, so True and False are excluded here and refused for
    // integer and number fields alike.
    const bool integer = PyLong_Check(value) && !PyBool_Check(value);
    switch (f.kind) {
        case acc::FieldKind::Integer:
            if (integer) return Py_NewRef(value);
            break;
        case acc::FieldKind::Number:
            if (PyFloat_Check(value)) return Py_NewRef(value);
            if (integer) {
                const double d = PyLong_AsDouble(value);
                // -1.0 is also a proper result, so only a set exception marks failure. An int too
                // large for a double ends here with OverflowError.
                if (d == -1.0 && PyErr_Occurred()) return nullptr;
                return PyFloat_FromDouble(d);
            }
            break;
        case acc::FieldKind::Text:
            if (PyUnicode_Check(value)) return Py_NewRef(value);
            break;
    }
    PyErr_Format(PyExc_TypeError, "%s.%s (TAG%zu) must be %s, not %.200s", layout.name, f.name, index,
                 kind_text(f.kind), Py_TYPE(value)->tp_name);
    return nullptr;
}

namespace {

// The type refers to `at` and `layout` for as long as it lives, so the layout must have process
// lifetime. The spec is filled completely before make_record_type sees it.
void add_account_record(nb::module_& m, const char* module_name, const acc::RecordLayout& layout) {
    auto* at = new AccountType();
    at->layout = &layout;
    at->spec.module = module_name;
    at->spec.qualname = layout.name;
    at->spec.doc = layout.doc;
    at->spec.init = RecordInit::Custom;
    at->spec.custom_init = init_from_row;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        // The key's position equals the field's index in the layout; init_from_row relies on that
        // to pair keys, fields and slots.
        PyObject* key = PyUnicode_InternFromString(acc::row_key(i).c_str());
        if (!key) throw nb::python_error();
        at->keys.push_back(key);
        at->spec.fields.push_back(FieldSpec{.name = layout.fields[i].name, .key = nullptr,
                                            .type = type_name(layout.fields[i].kind)});
    }
    nb::object type = make_record_type(at->spec);
    by_spec()[&at->spec] = at;
    // The layout, found from any module (this library's helpers are linked
    // into each module, so their tables are not shared; the core's layouts are).
    nb::object capsule = nb::steal(PyCapsule_New(const_cast<acc::RecordLayout*>(&layout), kCapsule, nullptr));
    // The capsule has no destructor because it merely points at the layout and does not own it.
    if (!capsule.is_valid()) throw nb::python_error();
    type.attr("_row_layout") = capsule;
    add_record_type(m, type);
}

// The spec is allocated for the life of the process, as the type made from it is. The flag of
// `data` is the inverse of data_optional, while `ok` and `error` are given true.
void add_account_result(nb::module_& m, const char* module_name, const acc::ResultRecord& result) {
    // A caught failure goes into `error` as the failure itself.
    auto* spec = new RecordSpec{module_name, result.name, result.doc,
                                {{"ok", nullptr, true, "是否成功", nullptr, "bool"},
                                 {"error", nullptr, true, "錯誤訊息, 成功時為空字串", nullptr, "str | Exception"},
                                 {"data", nullptr, !result.data_optional, "資料", nullptr, result.data_type}},
                                RecordInit::Fields};
    add_record_type(m, make_record_type(*spec));
}

}  // namespace

void define_record_module(nb::module_& m, const acc::RecordModule& table) {
    m.doc() = table.doc;
    for (const acc::RecordLayout* layout : table.records) add_account_record(m, table.module, *layout);
    for (const acc::ResultRecord& result : table.results) add_account_result(m, table.module, result);
}

// Looks in the type's own dictionary only, so a Python subclass of a data record yields null
// unless it carries the attribute itself. The capsule name is checked before the pointer is
// trusted as a layout.
const acc::RecordLayout* account_layout(PyTypeObject* type) {
    PyObject* capsule = PyDict_GetItemString(type->tp_dict, "_row_layout");  // borrowed; no error set
    if (!capsule || !PyCapsule_IsValid(capsule, kCapsule)) return nullptr;
    return static_cast<const acc::RecordLayout*>(PyCapsule_GetPointer(capsule, kCapsule));
}

}  // namespace varnex::bind
