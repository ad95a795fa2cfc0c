// varnex.core.logger: log files written by a background thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bind/support/io/logger.h"

namespace nb = nanobind;
using namespace nb::literals;
using varnex::bind::BackgroundLogger;

// Exposes the C++ class BackgroundLogger to Python; its constructor, log and close do the work.
// none() allows None for the directory, the file name and the logged value, so handling it is left
// to the class itself.
NB_MODULE(logger, m) {
    nb::class_<BackgroundLogger>(m, "BackgroundLogger",
                                 "Appends time-stamped lines to directory/log_file_name from a background thread.")
        .def(nb::init<nb::handle, nb::handle>(), "directory"_a.none(), "log_file_name"_a.none())
        .def("log", &BackgroundLogger::log, "value"_a.none(), "Writes str(value) as one line; never fails.")
        .def("close", &BackgroundLogger::close, "Writes what is queued and closes the file; never fails.")
        .def_prop_ro("path", &BackgroundLogger::path);
}
