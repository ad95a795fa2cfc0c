// varnex.core.logger: log files written by a background thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <system_error>

#include "bind/support/args.h"
#include "core/util/logger.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

class BackgroundLogger {
public:
    BackgroundLogger(nb::handle directory, nb::handle log_file_name) {
        const std::string dir = nb::cast<std::string>(nb::module_::import_("os").attr("fspath")(directory));
        varnex::bind::require_str(log_file_name, "log_file_name");
        const std::string name = nb::cast<std::string>(log_file_name);
        try {
            logger_ = std::make_unique<varnex::util::Logger>(dir, name);
        } catch (const std::system_error& e) {
            PyErr_SetObject(PyExc_OSError, nb::make_tuple(e.code().value(), e.what()).ptr());
            throw nb::python_error();
        }
    }

    // Writes str(value); never fails.
    void log(nb::handle value) noexcept {
        std::string text;
        PyObject* s = PyObject_Str(value.ptr());
        if (s) {
            PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "backslashreplace");
            if (b) {
                text.assign(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b));
                Py_DECREF(b);
            }
            Py_DECREF(s);
        }
        if (PyErr_Occurred()) {
            PyErr_Clear();
            text = std::string("<unprintable ") + Py_TYPE(value.ptr())->tp_name + " object>";
        }
        logger_->log(text);
    }

    void close() noexcept {
        nb::gil_scoped_release unlocked;
        logger_->close();
    }

    const std::string& path() const { return logger_->path(); }

private:
    std::unique_ptr<varnex::util::Logger> logger_;
};

}  // namespace

NB_MODULE(logger, m) {
    nb::class_<BackgroundLogger>(m, "BackgroundLogger",
                                 "Appends time-stamped lines to directory/log_file_name from a background thread.")
        .def(nb::init<nb::handle, nb::handle>(), "directory"_a.none(), "log_file_name"_a.none())
        .def("log", &BackgroundLogger::log, "value"_a.none(), "Writes str(value) as one line; never fails.")
        .def("close", &BackgroundLogger::close, "Writes what is queued and closes the file; never fails.")
        .def_prop_ro("path", &BackgroundLogger::path);
}
