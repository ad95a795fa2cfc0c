#include "bind/support/records/catalogue.h"

#include "bind/support/calls/args.h"
#include "bind/support/calls/imported.h"
#include "bind/support/clients/clienthost.h"

namespace varnex::bind {

namespace {
VARNEX_IMPORTED(abroadlines_holder, "varnex.product.abroadline", "Abroadlines")
}  // namespace

bool foreign_symbol_listed(nb::handle exchange, nb::handle symbol) {
    if (!PyUnicode_Check(exchange.ptr())) raise_arg_type_error("exchage", "str", exchange);
    if (!PyUnicode_Check(symbol.ptr())) raise_arg_type_error("symbol", "str", symbol);
    // The key of the last exchange and symbol asked about (a caller mostly
    // orders one product with the same texts): kept with its hash, the
    // texts held so that their identity stands for their value. GIL held.
    struct LastKey {
        PyObject *exchange = nullptr, *symbol = nullptr, *key = nullptr;
    };
    static LastKey last;
    nb::object key;
    if (exchange.ptr() == last.exchange && symbol.ptr() == last.symbol) {
        key = nb::borrow(last.key);
    } else {
        static PyObject* const bar = PyUnicode_InternFromString("|");
        key = nb::steal(PyUnicode_Concat(exchange.ptr(), bar));
        if (!key.is_valid()) throw nb::python_error();
        key = nb::steal(PyUnicode_Concat(key.ptr(), symbol.ptr()));
        if (!key.is_valid()) throw nb::python_error();
        if (PyUnicode_CheckExact(exchange.ptr()) && PyUnicode_CheckExact(symbol.ptr())) {
            Py_XSETREF(last.exchange, Py_NewRef(exchange.ptr()));
            Py_XSETREF(last.symbol, Py_NewRef(symbol.ptr()));
            Py_XSETREF(last.key, Py_NewRef(key.ptr()));
        }
    }
    static const AttrName registry_name("Abroadlines");
    nb::object registry = get_attr(abroadlines_holder(), registry_name);
    const int found = PySequence_Contains(registry.ptr(), key.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

}  // namespace varnex::bind
