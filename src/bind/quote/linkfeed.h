// What a quote client's host reads of its settings and does with its link,
// the same for every quote client: the user id, the report interval, the
// link's state and the sending of one whole frame under the link's send lock
// (the GIL released while the socket takes it). GIL held.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "bind/support/callback.h"
#include "bind/support/linkhandler.h"

namespace varnex::bind::quote {

namespace nb = nanobind;

// The settings' `userid`, which must be a text.
inline std::string settings_userid(nb::handle settings) {
    nb::object v = settings.attr("userid");
    if (!PyUnicode_Check(v.ptr()))
        throw std::invalid_argument(std::string("the settings' userid is not a text but ") + Py_TYPE(v.ptr())->tp_name);
    return nb::cast<std::string>(v);
}

// The settings' `intervalSeconds`; infinite (nothing is reported) when the
// settings are gone or hold no number.
inline double settings_interval(nb::handle settings) {
    if (!is_set(settings)) return INFINITY;
    PyObject* v = PyObject_GetAttrString(settings.ptr(), "intervalSeconds");
    if (!v) {
        PyErr_Clear();
        return INFINITY;
    }
    double d = INFINITY;
    if (PyLong_Check(v) || PyFloat_Check(v)) {
        d = PyFloat_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            d = INFINITY;
        }
    }
    Py_DECREF(v);
    return std::isnan(d) ? INFINITY : d;
}

inline bool link_is_connected(nb::handle wirelink) {
    if (nb::isinstance<Wirelink>(wirelink)) return nb::inst_ptr<Wirelink>(wirelink)->link->connected();
    return truth(wirelink.attr("connected"));
}

// One whole frame on the link (any other object: its socket's sendall).
inline void send_frame(nb::handle wirelink, const std::string& frame) {
    if (nb::isinstance<Wirelink>(wirelink)) {
        std::shared_ptr<varnex::link::Link> l = nb::inst_ptr<Wirelink>(wirelink)->link;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
        try {
            nb::gil_scoped_release unlocked;
            l->send(bytes);
        } catch (const varnex::link::SendError& e) {
            throw std::runtime_error("[Errno " + std::to_string(e.code()) + "] " + e.what());
        }
        return;
    }
    wirelink.attr("socket").attr("sendall")(nb::bytes(frame.data(), frame.size()));
}

}  // namespace varnex::bind::quote
