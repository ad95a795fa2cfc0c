/*
 * Wraps a Python callable in a small garbage-collected descriptor, so that reading it through an
 * instance yields the interpreter's own bound method. python_method() creates the heap type on
 * first use, allocates one object and moves the callable into it. After that descr_get answers
 * look-ups, descr_call forwards direct calls with their arguments unchanged, and the collector
 * slots report and release the one reference held.
 */
#include "bind/support/calls/method.h"

namespace varnex::bind {

namespace {

struct MethodDescr {
    PyObject_HEAD
    PyObject* func;
};

PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    PyObject* func = reinterpret_cast<MethodDescr*>(self)->func;
    if (!obj || obj == Py_None) return Py_NewRef(func);
    return PyMethod_New(func, obj);
}

PyObject* descr_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return PyObject_Call(reinterpret_cast<MethodDescr*>(self)->func, args, kwargs);
}

int descr_traverse(PyObject* self, visitproc visit, void* arg) {
    // An instance of a heap type owns a reference to its type, so the collector must be shown that
    // edge as well.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<MethodDescr*>(self)->func);
    return 0;
}

int descr_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<MethodDescr*>(self)->func);
    return 0;
}

void descr_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    // Untracked first, so the collector cannot visit a half-torn object. The type goes last,
    // because tp_free is still read from it.
    PyObject_GC_UnTrack(self);
    descr_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* descr_doc(PyObject* self, void*) {
    return PyObject_GetAttrString(reinterpret_cast<MethodDescr*>(self)->func, "__doc__");
}

PyGetSetDef descr_getset[] = {{"__doc__", descr_doc, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject* descr_type() {
    // Made once per module that uses it; lives as long as the process.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
            {Py_tp_call, reinterpret_cast<void*>(descr_call)},
            {Py_tp_traverse, reinterpret_cast<void*>(descr_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(descr_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(descr_dealloc)},
            {Py_tp_getset, descr_getset},
            {0, nullptr},
        };
        PyType_Spec spec{"varnex.method", static_cast<int>(sizeof(MethodDescr)), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
        PyObject* t = PyType_FromSpec(&spec);
        if (!t) throw nb::python_error();
        return reinterpret_cast<PyTypeObject*>(t);
    }();
    return type;
}

}  // namespace

nb::object python_method(nb::object func) {
    PyTypeObject* tp = descr_type();
    PyObject* self = tp->tp_alloc(tp, 0);
    if (!self) throw nb::python_error();
    // tp_alloc zeroes the object, so func is null until here, which Py_VISIT tolerates. The
    // caller's reference moves in without a count change.
    reinterpret_cast<MethodDescr*>(self)->func = func.release().ptr();
    return nb::steal(self);
}

}  // namespace varnex::bind
