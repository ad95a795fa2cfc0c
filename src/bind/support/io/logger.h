// The Python face of the core logger (varnex.core.logger.BackgroundLogger).
//
// Bound once, in varnex.core.logger. A client's C++ code that is handed the
// Python object takes the core logger with
//     auto log = nb::cast<varnex::bind::BackgroundLogger&>(obj).core();
// and may then log from any thread without the GIL.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

#include "core/util/logger.h"

namespace varnex::bind {

namespace nb = nanobind;

class BackgroundLogger {
public:
    // Raises OSError when the directory or the file cannot be created.
    BackgroundLogger(nb::handle directory, nb::handle log_file_name);

    // Writes str(value) as one line; never fails.
    void log(nb::handle value) noexcept;

    // Writes what is queued and closes the file (GIL released); never fails.
    void close() noexcept;

    const std::string& path() const { return core_->path(); }
    std::shared_ptr<util::Logger> core() const { return core_; }

private:
    std::shared_ptr<util::Logger> core_;
};

}  // namespace varnex::bind
