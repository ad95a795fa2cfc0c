// The interpreter's own text forms (repr) of byte strings, texts and lists of
// texts, written from C++ without building Python objects, for log lines
// that show received fields and frames as the interpreter prints them.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnex::bind {

// repr(bytes): b'...' with the interpreter's quoting and escapes.
void append_bytes_repr(std::string& out, std::string_view data);
// repr(str) of UTF-8 text: '...' with the interpreter's quoting, escapes and
// printable test (non-printable characters become \x, \u or \U escapes).
void append_text_repr(std::string& out, std::string_view utf8);
// repr(list of str).
void append_text_list_repr(std::string& out, const std::vector<std::string>& items);

// repr(value) for the values record fields hold (text, int, float, bool,
// None; anything else through the interpreter). GIL held.
void append_value_repr(std::string& out, PyObject* value);
// The text form of a data record made by make_record_type (its repr,
// "Name(field='text', other=1)"), in two steps: capture_record copies what the repr needs
// of a record of exactly `type` into `data` (GIL held; false for any other
// object), and append_captured_record writes the repr from `data` on any
// thread, without the interpreter's objects.
bool capture_record(std::string& data, PyObject* obj, PyTypeObject* type);
void append_captured_record(std::string& out, std::string_view data);

inline std::string bytes_repr(std::string_view data) {
    std::string out;
    append_bytes_repr(out, data);
    return out;
}

}  // namespace varnex::bind
