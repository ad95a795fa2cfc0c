// Binding helpers of the order-message modules (homeorderio, abroadorderio):
// argument reading, the nested reply-message types, error translation and the
// star import of the modules they build on.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include <memory>
#include <string>
#include <vector>

#include "bind/support/args.h"
#include "bind/support/corerecord.h"
#include "core/order/record.h"

namespace varnex::bind {

namespace nb = nanobind;

nb::bytes to_bytes(const std::string& s);
nb::object py_text(const std::string& s);
// The bytes of a bytes argument / the UTF-8 of a str argument; TypeError otherwise.
std::string bytes_arg(nb::handle h, const char* name);
std::string text_arg(nb::handle h, const char* name);
// The items of a message's `data` argument: a plain list of str.
std::vector<std::string> message_items(nb::handle data);

// Makes the public names of `module` names of `m` too (what a star import gives).
void reexport(nb::module_& m, const char* module);

// Translates the order logic's errors: a missing registry key to KeyError, a
// field of the wrong kind to TypeError, a refused field text to ValueError.
void register_order_error_translator();

// Binds message type M (built from a list of texts) as `name` in `scope`.
template <class M>
void bind_order_message(nb::handle scope, const char* name) {
    bind_order_record<M>(scope, name, false)
        .def(nb::new_([](nb::handle data) {
                 std::vector<std::string> items = message_items(data);
                 auto rec = std::make_shared<M>();
                 rec->fill_from(items);
                 return rec;
             }),
             nb::arg("data").none());
}

}  // namespace varnex::bind
