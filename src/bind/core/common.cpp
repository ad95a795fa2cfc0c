// varnex.core.common: the stateless helpers of `Common` (number parsing,
// product kinds and ids, month letters, the foreign symbol check, the one-bit
// rotation of order-service frames). The rules live in the core; this layer
// converts arguments and reads the product registries.
#include <nanobind/nanobind.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/records/catalogue.h"
#include "bind/support/text/text.h"
#include "core/product/productid.h"
#include "core/util/numtext.h"
#include "core/util/rotation.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace nt = varnex::numtext;
namespace vp = varnex::product;

namespace {

// Converts Python arguments into plain C++ values, hands them to the core's number, product and
// rotation functions, and turns results and C++ exceptions back into Python ones. Importing the
// module comes first: it copies the catalogue modules' public names and fills g_homelines, which
// get_productid later reads for strike decimals. Bad input is treated in two ways: the month
// functions answer with an empty text, while the parsers, get_productid and the rotations can
// raise.
struct Common {};

// The domestic registry's holder, taken from its module once; its map is read
// anew at every call (login installs a new map each time). Kept for the life
// of the process. The foreign one is read by bind/support/records/catalogue.h.
PyObject* g_homelines = nullptr;  // varnex.product.homeline.Homelines


// Python's own equality, except that an object counts as equal to itself without its __eq__ being
// asked. An exception raised during the comparison is passed on to the caller.
bool equal(nb::handle a, nb::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// Works for an argument of another type too: None or a number is simply not equal to the empty
// text.
bool is_empty_text(nb::handle v) { return equal(v, nb::str("")); }

nb::object parse_number(nb::handle v) {
    PyObject* p = v.ptr();
    if (PyUnicode_Check(p)) return nb::int_(nt::parse_number(utf8_of(v).view));
    if (PyLong_Check(p)) return nb::steal(PyNumber_Long(p));  // bool gives its int
    if (PyFloat_Check(p)) {
        const double d = PyFloat_AS_DOUBLE(p);
        // NaN has to be caught before the conversion, because PyLong_FromDouble would raise
        // ValueError for it.
        if (std::isnan(d)) return nb::int_(0);
        PyObject* r = PyLong_FromDouble(d);  // cut toward zero; infinity raises OverflowError
        if (!r) throw nb::python_error();
        return nb::steal(r);
    }
    raise_arg_type_error("str", "str", v);
}

// The result's type carries information: a text read as zero gives the float 0.0, an unreadable
// one the int 0. The two compare equal in Python, so a caller must look at the type to tell them
// apart.
nb::object parse_float(nb::handle v) {
    if (!PyUnicode_Check(v.ptr())) raise_arg_type_error("str", "str", v);
    const auto r = nt::parse_float(utf8_of(v).view);
    if (!r) return nb::int_(0);  // the whole number 0: the text was no number
    return nb::float_(*r);
}

nb::str product_kind(nb::handle v) {
    if (!PyUnicode_Check(v.ptr())) raise_arg_type_error("str", "str", v);
    const char k = vp::product_kind(utf8_of(v).view);
    // The length is passed because k is a single char with no terminator behind it.
    return nb::str(&k, 1);
}

bool check_symbol(nb::handle exchange, nb::handle symbol) { return foreign_symbol_listed(exchange, symbol); }

// A month as `call_month_code`/`put_month_code` read it; nullopt for anything
// that is no integer. Never raises.
std::optional<std::int64_t> month_of(nb::handle v) {
    PyObject* p = v.ptr();
    if (PyUnicode_Check(p)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(p, &n);
        // A str holding a lone surrogate has no UTF-8 form. The pending exception must be cleared,
        // since returning normally with one set would make the interpreter fail later.
        if (!s) {
            PyErr_Clear();
            return std::nullopt;
        }
        return nt::read_integer(std::string_view(s, static_cast<std::size_t>(n)));
    }
    if (PyFloat_Check(p)) {
        const double d = PyFloat_AS_DOUBLE(p);
        // The bound lies just under 2^63 (about 9.22e18), so the cast below stays defined; NaN and
        // the infinities are sorted out first. A fraction is allowed: 12.9 is read as month 12.
        if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(d);  // cut toward zero
    }
    if (p == Py_None) return std::nullopt;
    // Integers, and other values the interpreter can turn into one.
    PyObject* n = PyLong_Check(p) ? Py_NewRef(p) : PyNumber_Long(p);
    // PyNumber_Long runs the object's own conversion, which may raise anything; the error is
    // dropped so that the value counts as no month.
    if (!n) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(n, &overflow);
    // Both ways of obtaining n yield an owned reference, so this one release is right for either.
    Py_DECREF(n);
    // -1 is a legal value as well as the error mark, hence the second test. An integer outside 64
    // bits sets overflow without raising.
    if (overflow || (r == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

// A value that is no integer skips the lookup and ends in the same empty text as a month outside 1
// to 12.
nb::str call_month_code(nb::handle month) {
    const auto m = month_of(month);
    return py_str(m ? nt::call_month_code(*m) : std::string_view());
}

nb::str put_month_code(nb::handle month) {
    const auto m = month_of(month);
    return py_str(m ? nt::put_month_code(*m) : std::string_view());
}

// Anything but a str becomes nullopt instead of an error, which leaves the decision about a
// missing text to form_product_id.
std::optional<std::string> text_or_null(nb::handle v) {
    if (!PyUnicode_Check(v.ptr())) return std::nullopt;
    return std::string(utf8_of(v).view);
}

// An int travels as its decimal digits, so a strike too large for 64 bits keeps its exact value; a
// float travels as a double. Other types give nullopt.
std::optional<vp::Strike> strike_of(nb::handle v) {
    PyObject* p = v.ptr();
    vp::Strike s;
    if (PyLong_Check(p)) {
        // Without this step str() of True would be "True"; converted first, it gives "1".
        nb::object n = nb::steal(PyNumber_Long(p));  // bool gives its int
        if (!n.is_valid()) throw nb::python_error();
        s.is_integer = true;
        s.integer = std::string(utf8_of(nb::str(n)).view);
        return s;
    }
    if (PyFloat_Check(p)) {
        s.real = PyFloat_AS_DOUBLE(p);
        return s;
    }
    return std::nullopt;
}

// Reduces ten Python arguments to a ProductLegs record of texts, strikes and comparison results,
// so the core needs no Python objects. The comparisons use the original arguments, so equal values
// that are not text still count as equal.
nb::tuple get_productid(nb::handle mktcomno1, nb::handle mktcomno2, nb::handle period1, nb::handle period2,
                        nb::handle cp1, nb::handle cp2, nb::handle strike1, nb::handle strike2, nb::handle bs1,
                        nb::handle bs2) {
    vp::ProductLegs legs;
    legs.mktcomno1 = text_or_null(mktcomno1);
    // Only a second code equal to "" marks a single product; None does not.
    legs.single = is_empty_text(mktcomno2);
    legs.period1 = text_or_null(period1);
    legs.period2 = text_or_null(period2);
    legs.cp1_empty = is_empty_text(cp1);
    legs.cp1_call = equal(cp1, nb::str("C"));
    legs.cp2_empty = is_empty_text(cp2);
    legs.strike1 = strike_of(strike1);
    legs.strike2 = strike_of(strike2);
    legs.periods_equal = equal(period1, period2);
    legs.cps_equal = equal(cp1, cp2);
    legs.sides_equal = equal(bs1, bs2);

    // The decimals of leg 1's product, from the registry map in place now.
    auto decimals = [&]() -> int {
        // The holder has an attribute of its own name, which is the map. Keeping the map itself in
        // g_homelines would miss the one that a later login installs.
        nb::object registry = nb::getattr(g_homelines, "Homelines");
        PyObject* rec = PyObject_GetItem(registry.ptr(), mktcomno1.ptr());  // KeyError(code) when absent
        if (!rec) throw nb::python_error();
        nb::object locator = nb::getattr(nb::steal(rec), "strike_price_decimal_locator");
        return vp::read_decimals(utf8_of(nb::str(locator)).view);
    };

    // decimals is passed as a callback, so the registry is read only if the core asks for it. Its
    // Python errors are no ProductIdError and are not translated by the handler below.
    try {
        const vp::ProductId r = vp::form_product_id(legs, decimals);
        return nb::make_tuple(py_str(r.kind), py_str(r.id));
    } catch (const vp::ProductIdError& e) {
        PyErr_SetString(e.kind() == vp::ProductIdError::Kind::BadDecimals ? PyExc_ValueError : PyExc_TypeError,
                        e.what());
        throw nb::python_error();
    }
}

// The frame rotation: `headlen` a non-negative integer, `data` any bytes-like
// object; the result is new bytes.
template <std::string (*Rotate)(std::size_t, std::string)>
nb::bytes rotate(nb::handle headlen, nb::handle data) {
    if (!PyLong_Check(headlen.ptr())) raise_arg_type_error("headlen", "int", headlen);
    int overflow = 0;
    // overflow is -1 or 1 for values outside 64 bits. The sign matters: a huge negative length is
    // an error, a huge positive one becomes the largest size_t.
    const long long h = PyLong_AsLongLongAndOverflow(headlen.ptr(), &overflow);
    if (h == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow < 0 || (overflow == 0 && h < 0)) {
        PyErr_SetString(PyExc_ValueError, "headlen must not be negative");
        throw nb::python_error();
    }
    // Beyond any frame when it overflows: nothing is left to rotate.
    const std::size_t head = overflow > 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(h);
    Py_buffer view;
    // view is filled only when PyObject_GetBuffer succeeds, so this branch has nothing to release.
    if (PyUnicode_Check(data.ptr()) || PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        raise_arg_type_error("data", "bytes", data);
    }
    // The bytes are copied and the buffer is given back before the rotation runs. An exception
    // from Rotate therefore cannot leave the caller's object, such as a bytearray, locked against
    // resizing.
    std::string frame(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    try {
        frame = Rotate(head, std::move(frame));
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
        throw nb::python_error();
    }
    return nb::bytes(frame.data(), frame.size());
}

// Gives the core function the exact signature that the template parameter Rotate demands;
// shift_right does the same for the reverse direction.
std::string shift_left(std::size_t headlen, std::string data) {
    return varnex::rotation::shift_left(headlen, std::move(data));
}
std::string shift_right(std::size_t headlen, std::string data) {
    return varnex::rotation::shift_right(headlen, std::move(data));
}

}  // namespace

NB_MODULE(common, m) {
    // The catalogue modules' public names, among them the registry holders.
    for (const char* name : {"varnex.product.homeline", "varnex.product.abroadline"}) {
        // The two modules are copied in list order, so a public name found in both ends up with
        // the abroadline value.
        nb::module_ mod = nb::module_::import_(name);
        nb::dict d = nb::borrow<nb::dict>(PyModule_GetDict(mod.ptr()));
        for (auto [k, v] : d) {
            if (!PyUnicode_Check(k.ptr())) continue;
            const std::string key(utf8_of(k).view);
            if (!key.starts_with("_")) m.attr(key.c_str()) = v;
        }
    }
    // Has to follow the loop, which puts Homelines into this module. release() hands the reference
    // to the global, and it is not given back.
    g_homelines = nb::getattr(m, "Homelines").release().ptr();

    // none() lets None through to the functions, so each applies its own rule: parse_number raises
    // a type error, call_month_code returns the empty text.
    nb::class_<Common>(m, "Common", "Stateless helpers, called on the class.")
        .def_static("parse_number", &parse_number, nb::arg("str").none(),
                    "The integer of a text field; 0 when the text is no integer.")
        .def_static("parse_float", &parse_float, nb::arg("str").none(),
                    "The real number of a text field (commas dropped); the whole number 0 when it is no number.")
        .def_static("get_productkind", &product_kind, nb::arg("str").none(), "The kind of a domestic product id.")
        .def_static("check_symbol", &check_symbol, nb::arg("exchage").none(), nb::arg("symbol").none(),
                    "True when the foreign product registry holds exchange|symbol.")
        .def_static("call_month_code", &call_month_code, nb::arg("month").none(),
                    "The call month letter A-L of months 1-12, else the empty text.")
        .def_static("put_month_code", &put_month_code, nb::arg("month").none(),
                    "The put month letter M-X of months 1-12, else the empty text.")
        .def_static("get_productid", &get_productid, nb::arg("mktcomno1").none(), nb::arg("mktcomno2").none(),
                    nb::arg("period1").none(), nb::arg("period2").none(), nb::arg("cp1").none(),
                    nb::arg("cp2").none(), nb::arg("strike1").none(), nb::arg("strike2").none(),
                    nb::arg("bs1").none(), nb::arg("bs2").none(),
                    "The (productkind, productid) pair of a domestic product.")
        .def_static("bit_array_to_shift_left", &rotate<&shift_left>, nb::arg("headlen").none(),
                    nb::arg("data").none(),
                    "Rotates every bit behind the first headlen bytes one place toward the start.")
        .def_static("bit_array_to_shift_right", &rotate<&shift_right>, nb::arg("headlen").none(),
                    nb::arg("data").none(),
                    "Undoes bit_array_to_shift_left.");
}
