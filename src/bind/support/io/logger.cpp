/*
 * Turns Python paths and values into UTF-8 text for the core logger, and its system errors into
 * OSError.
 */
#include "bind/support/io/logger.h"

#include <nanobind/stl/string.h>

#include <system_error>

#include "bind/support/calls/args.h"

namespace varnex::bind {

BackgroundLogger::BackgroundLogger(nb::handle directory, nb::handle log_file_name) {
    const std::string dir = nb::cast<std::string>(nb::module_::import_("os").attr("fspath")(directory));
    require_str(log_file_name, "log_file_name");
    const std::string name = nb::cast<std::string>(log_file_name);
    try {
        core_ = std::make_shared<util::Logger>(dir, name);
    } catch (const std::system_error& e) {
        // Given (errno, text), OSError picks the matching subclass: errno 2 surfaces as
        // FileNotFoundError.
        PyErr_SetObject(PyExc_OSError, nb::make_tuple(e.code().value(), e.what()).ptr());
        throw nb::python_error();
    }
}

void BackgroundLogger::log(nb::handle value) noexcept {
    std::string text;
    if (PyObject* s = PyObject_Str(value.ptr())) {
        if (PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "backslashreplace")) {
            text.assign(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
            Py_DECREF(b);
        }
        Py_DECREF(s);
    }
    // A raising __str__ leaves its exception pending; cleared here, it cannot surface in later
    // Python calls, and the type name is logged instead.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        text = std::string("<unprintable ") + Py_TYPE(value.ptr())->tp_name + " object>";
    }
    core_->log(text);
}

void BackgroundLogger::close() noexcept {
    nb::gil_scoped_release unlocked;
    core_->close();
}

}  // namespace varnex::bind
