/*
 * Runs the caller's callbacks and carries their failures to a log or an on_error slot.
 * call_failure makes the call and separates ordinary exceptions, which it returns, from interrupts
 * and exit requests, which it throws on; call_caught and call_caught_as turn what it returns into
 * text plus traceback. Log lines go straight to the core logger when library_logger recognizes the
 * object, otherwise through its Python log method.
 */
#include "bind/support/calls/callback.h"

#include "bind/support/io/logger.h"
#include "core/client/failure.h"

namespace varnex::bind {

void declare_attributes(nb::handle cls, std::initializer_list<std::pair<const char*, std::string>> attributes) {
    nb::dict annotations;
    // Reads the class's own dictionary rather than the attribute, since attribute lookup could
    // find a base class's annotations and the loop below would then change them.
    if (PyObject* own = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__annotations__"))
        annotations = nb::borrow<nb::dict>(own);
    for (const auto& [name, type] : attributes) annotations[name] = py_str(type);
    nb::setattr(cls, "__annotations__", annotations);
}

bool truth(nb::handle v) {
    const int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool is_ordinary(const nb::python_error& e) { return e.matches(PyExc_Exception); }

std::optional<std::string> ordinary_failure_text(const std::exception& e) {
    if (const auto* pe = dynamic_cast<const nb::python_error*>(&e)) {
        if (!is_ordinary(*pe)) return std::nullopt;
        return text_of(pe->value());
    }
    return client::describe_failure(e);
}

std::string failure_text(const std::exception& e) {
    std::optional<std::string> text = ordinary_failure_text(e);
    // The bare throw rethrows the exception now being handled with its full type, which is why
    // this must run inside the catch block.
    if (!text) throw;
    return std::move(*text);
}

std::string failure_trace(const std::exception& e) {
    const auto* pe = dynamic_cast<const nb::python_error*>(&e);
    if (!pe || !pe->value().is_valid()) return {};
    std::string out;
    try {
        // Held by a pointer that is never deleted, so no destructor touches the object after the
        // interpreter has shut down. If the import throws, the static stays unset and the next
        // call tries again.
        static nb::object* format = new nb::object(nb::module_::import_("traceback").attr("format_exception"));
        for (nb::handle part : (*format)(pe->value())) {
            // A part ends with its own line feed, which moves to the front: "ValueError: boom\n"
            // is added as "\nValueError: boom". The trace can thus be appended directly to a
            // message.
            std::string text = text_of(part);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            out += '\n';
            out += text;
        }
    } catch (const nb::python_error& inner) {
        if (!is_ordinary(inner)) throw;
        return {};  // the text of the failure still reaches the log
    }
    return out;
}

std::shared_ptr<util::Logger> library_logger(nb::handle logger) {
    static PyTypeObject* type = nullptr;  // GIL held; found once its module is loaded
    if (!type) type = reinterpret_cast<PyTypeObject*>(nb::type<BackgroundLogger>().ptr());
    // An exact type match, so a subclass yields null and write_log calls its own log method.
    if (!type || Py_TYPE(logger.ptr()) != type) return nullptr;
    return nb::inst_ptr<BackgroundLogger>(logger)->core();
}

void write_log(nb::handle logger, std::string_view line) {
    if (auto core = library_logger(logger)) {
        core->log(line);
        return;
    }
    logger.attr("log")(py_str(line));
}

void report_to(nb::handle on_error, std::string_view text) {
    if (is_set(on_error)) report_value_to(on_error, py_str(text));
}

void report_value_to(nb::handle on_error, nb::handle value) {
    if (!is_set(on_error)) return;
    nb::object callback = nb::borrow(on_error);  // its slot may change while it runs
    callback(value);
}

namespace {

// Calls `callback(*args)` when it is set: the ordinary failure inside it, if
// any; an interrupt or a request to leave reaches the caller.
std::optional<nb::python_error> call_failure(nb::handle callback, nb::handle args_tuple) {
    if (!is_set(callback)) return std::nullopt;
    nb::object keep = nb::borrow(callback);  // its slot may change while it runs
    PyObject* r = PyObject_Call(keep.ptr(), args_tuple.ptr(), nullptr);
    if (r) {
        Py_DECREF(r);
        return std::nullopt;
    }
    // Constructing python_error takes the pending error out of the interpreter, leaving none set
    // when the failure is returned as a value.
    nb::python_error e;
    if (!is_ordinary(e)) throw std::move(e);
    return e;
}

}  // namespace

std::optional<std::string> call_caught(nb::handle callback, nb::handle args_tuple) {
    std::optional<nb::python_error> e = call_failure(callback, args_tuple);
    if (!e) return std::nullopt;
    return text_of(e->value()) + failure_trace(*e);
}

std::optional<CallbackFailed> call_caught_as(nb::handle callback, nb::handle args_tuple, client::CallbackFailure form) {
    std::optional<nb::python_error> e = call_failure(callback, args_tuple);
    if (!e) return std::nullopt;
    std::string text = text_of(e->value());
    // The reported object takes its own reference or copies the text, so it outlives e; it must be
    // built before text is moved from below.
    nb::object reported = form == client::CallbackFailure::Object ? nb::borrow(e->value()) : nb::object(py_str(text));
    return CallbackFailed{std::move(reported), std::move(text) + failure_trace(*e)};
}

}  // namespace varnex::bind
