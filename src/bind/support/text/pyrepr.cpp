/*
 * Builds the interpreter's repr texts directly in a C++ string. Bytes and text go through their
 * own quoting and escaping loops, and single Python values are sorted by exact type, with
 * PyObject_Repr as the fallback. Records take two steps that share a tagged byte buffer:
 * capture_record copies the field values while the GIL is held, and append_captured_record later
 * decodes them in the same order. The buffer begins with a raw pointer to a cached layout, so it
 * has meaning only inside the process that made it, and cached layouts are not freed.
 */
#include "bind/support/text/pyrepr.h"

#include <structmember.h>

#include "core/order/value.h"

#include <array>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnex::bind {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void hex_escape(std::string& out, char kind, unsigned long ch, int digits) {
    out.push_back('\\');
    out.push_back(kind);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(ch >> shift) & 0xF]);
}

// Decodes one code point of well-formed UTF-8 at `s[i]` and advances `i`; an
// ill-formed byte comes back as itself (U+0080..U+00FF range) so it is escaped.
unsigned long next_code_point(std::string_view s, std::size_t& i) {
    // Reads through unsigned char, since a plain char may be signed and a byte such as 0xE4 would
    // then compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte gives the length; 0 marks a byte that cannot start a sequence (a continuation
    // byte, or 0xF8 and above). A sequence cut off by the end of `s` is treated the same way.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return c;
    }
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E4 B8 AD:
    // 0x4, then 0x138, then 0x4E2D.
    unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so the bytes after it are examined afresh and a
            // valid character among them is not lost.
            ++i;
            return c;
        }
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    i += len;
    return cp;
}

}  // namespace

void append_bytes_repr(std::string& out, std::string_view data) {
    // Double quotes are chosen only when the data has a single quote and no double quote: it's
    // becomes b"it's". With both present, single quotes enclose the text and the inner ones are
    // escaped.
    const bool dq = data.find('\'') != std::string_view::npos && data.find('"') == std::string_view::npos;
    const char quote = dq ? '"' : '\'';
    // The length of each byte's form (the quote's own aside): measured first,
    // then written in place.
    static constexpr auto kWidth = [] {
        // Two for a backslash pair, four for \xNN, one for a byte that stands as it is. The quote
        // is left out because it depends on the data.
        std::array<std::uint8_t, 256> w{};
        for (int c = 0; c < 256; ++c)
            w[c] = c == '\\' || c == '\t' || c == '\n' || c == '\r' ? 2 : c < ' ' || c >= 0x7f ? 4 : 1;
        return w;
    }();
    // Three covers the b and the two quotes. The bytes a, newline and 0x00 add 1, 2 and 4, so n is
    // 10.
    std::size_t n = 3;
    for (char ch : data) n += ch == quote ? 2 : kWidth[static_cast<unsigned char>(ch)];
    const std::size_t at = out.size();
    // The loop below writes through a bare pointer with no bounds check, so its branches must
    // produce exactly the widths counted above. Change both together.
    out.resize(at + n);
    char* p = out.data() + at;
    *p++ = 'b';
    *p++ = quote;
    for (char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        // Tested before the width, because the table gives the quote a width of 1 and it would go
        // out unescaped.
        if (ch == quote || c == '\\') {
            *p++ = '\\';
            *p++ = ch;
        } else if (kWidth[c] == 1) {
            *p++ = ch;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            *p++ = '\\';
            *p++ = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        } else {
            *p++ = '\\';
            *p++ = 'x';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0xF];
        }
    }
    *p = quote;
}

// Alternates between whole runs of plain ASCII and single code points that need a decision. Each
// pass consumes at least one byte, because next_code_point moves on even over an ill-formed byte,
// so the loop ends.
void append_text_repr(std::string& out, std::string_view s) {
    const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
    const char quote = dq ? '"' : '\'';
    // A lower bound: enough when nothing is escaped, while escapes may make the string grow
    // further.
    out.reserve(out.size() + s.size() + 2);
    out.push_back(quote);
    // (printable ASCII other than the quote and the backslash stands as it
    // is: a run of it goes in whole)
    const auto plain = [quote](char c) { return c >= ' ' && c < 0x7f && c != quote && c != '\\'; };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t end = i;
        while (end < s.size() && plain(s[end])) ++end;
        if (end > i) {
            out.append(s.data() + i, end - i);
            i = end;
            continue;
        }
        const std::size_t start = i;
        const unsigned long ch = next_code_point(s, i);
        if (ch == static_cast<unsigned char>(quote) || ch == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(ch));
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch < ' ' || ch == 0x7f) {
            hex_escape(out, 'x', ch, 2);
        } else if (i - start > 1 && Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(ch))) {
            // An advance of more than one byte shows that a real sequence was decoded. A lone byte
            // 0xE9 advances by one and falls through to \xe9, while C3 A9 has the same value but
            // is copied as it stands.
            out.append(s.substr(start, i - start));
        } else if (ch <= 0xff) {
            // Takes ill-formed bytes as well as non-printable characters of this range, such as
            // U+00A0, written \xa0.
            hex_escape(out, 'x', ch, 2);
        } else if (ch <= 0xffff) {
            hex_escape(out, 'u', ch, 4);
        } else {
            hex_escape(out, 'U', ch, 8);
        }
    }
    out.push_back(quote);
}

void append_text_list_repr(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_text_repr(out, items[i]);
    }
    out.push_back(']');
}

// The tests are for exact types, so a subclass with its own __repr__ goes to PyObject_Repr below.
// A fast path that fails clears its error and falls through to the same place.
void append_value_repr(std::string& out, PyObject* v) {
    if (PyUnicode_CheckExact(v)) {
        Py_ssize_t n = 0;
        if (const char* p = PyUnicode_AsUTF8AndSize(v, &n)) {
            append_text_repr(out, std::string_view(p, static_cast<std::size_t>(n)));
            return;
        }
        PyErr_Clear();  // lone surrogates: the interpreter's own repr below
    } else if (v == Py_None) {
        out += "None";
        return;
    } else if (v == Py_True || v == Py_False) {
        out += v == Py_True ? "True" : "False";
        return;
    } else if (PyLong_CheckExact(v)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        // -1 is both a valid value and the error mark, so PyErr_Occurred decides. An int beyond 64
        // bits sets `overflow` and is left to the interpreter.
        if (!overflow && !(x == -1 && PyErr_Occurred())) {
            out += std::to_string(x);
            return;
        }
        PyErr_Clear();
    } else if (PyFloat_CheckExact(v)) {
        // Format 'r' gives the shortest text that reads back to the same double, and the flag
        // keeps 1.0 from becoming 1. The buffer comes from the interpreter's allocator and must go
        // back through PyMem_Free.
        if (char* s = PyOS_double_to_string(PyFloat_AS_DOUBLE(v), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr)) {
            out += s;
            PyMem_Free(s);
            return;
        }
        PyErr_Clear();
    }
    if (PyObject* r = PyObject_Repr(v)) {
        Py_ssize_t n = 0;
        if (const char* p = PyUnicode_AsUTF8AndSize(r, &n)) out.append(p, static_cast<std::size_t>(n));
        Py_DECREF(r);
    }
    // Reached with an error when __repr__ raised or its result has no UTF-8 form. The error is
    // cleared, so logging a value does not disturb the caller.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        out += "<unprintable>";
    }
}

namespace {

// Captured items: a kind byte, then for 'T' (text) and 'R' (finished repr)
// a 4-byte length and the bytes, for 'F' (float) the 8 bytes of the double.
void put_bytes(std::string& data, char kind, std::string_view bytes) {
    data.push_back(kind);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    data.append(reinterpret_cast<const char*>(&n), sizeof n);
    data.append(bytes);
}

// Cuts up to n bytes off the front and moves the caller's view past them, so successive calls walk
// through the buffer.
std::string_view take(std::string_view& data, std::size_t n) {
    std::string_view out = data.substr(0, n);
    data.remove_prefix(out.size());
    return out;
}

std::string_view take_bytes(std::string_view& data) {
    std::uint32_t n = 0;
    // Copied with memcpy because the length may sit at an unaligned offset.
    std::memcpy(&n, take(data, sizeof n).data(), sizeof n);
    return take(data, n);
}

}  // namespace

namespace {

// The field names and slots of a record type, worked out once per type (the
// library's record types live as long as the process).
struct RecordLayout {
    std::string qualname;
    std::vector<std::pair<std::string, Py_ssize_t>> fields;  // name, slot offset
};

// Returns null for a type whose fields cannot be read as plain object slots. That answer is cached
// as well, so a type is examined once.
const RecordLayout* layout_of(PyTypeObject* type) {
    static std::unordered_map<PyTypeObject*, RecordLayout*> layouts;  // GIL held
    auto it = layouts.find(type);
    if (it != layouts.end()) return it->second;
    RecordLayout* layout = nullptr;
    if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && type->tp_members) {
        Py_ssize_t n = 0;
        if (const char* q = PyUnicode_AsUTF8AndSize(reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname, &n)) {
            layout = new RecordLayout{std::string(q, static_cast<std::size_t>(n)), {}};
            for (const PyMemberDef* m = type->tp_members; m->name; ++m) {
                // Only T_OBJECT_EX members are object pointers where null means unset, which is
                // how capture_record reads them. One member of another kind rules out the whole
                // type.
                if (m->type != T_OBJECT_EX) {
                    delete layout;
                    layout = nullptr;
                    break;
                }
                layout->fields.emplace_back(m->name, m->offset);
            }
        } else {
            PyErr_Clear();
        }
    }
    layouts.emplace(type, layout);
    return layout;
}

}  // namespace

namespace {
// An exact int that fits in 64 bits (no error left set).
bool exact_long(PyObject* v, long long& x) {
    int overflow = 0;
    x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return true;
}
}  // namespace

// All checks come before the first append, so a false return leaves `data` as it was. The type
// must match exactly because the slot offsets belong to that type's layout.
bool capture_record(std::string& data, PyObject* obj, PyTypeObject* type) {
    if (Py_TYPE(obj) != type) return false;
    const RecordLayout* layout = layout_of(type);
    if (!layout) return false;
    auto slot = [obj](Py_ssize_t offset) { return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset); };
    for (const auto& f : layout->fields)
        if (!slot(f.second)) return false;
    // Room for every field's kind, length and a short value: one allocation
    // for the usual record, whatever its number of fields.
    data.reserve(data.size() + sizeof layout + layout->fields.size() * 16);
    // The pointer itself is stored, not the layout, which is why layout_of's entries have to stay
    // allocated.
    data.append(reinterpret_cast<const char*>(&layout), sizeof layout);
    for (const auto& f : layout->fields) {
        PyObject* v = slot(f.second);
        Py_ssize_t len = 0;
        const char* utf8 = PyUnicode_CheckExact(v) ? PyUnicode_AsUTF8AndSize(v, &len) : nullptr;
        if (utf8) {
            put_bytes(data, 'T', std::string_view(utf8, static_cast<std::size_t>(len)));
        } else if (PyFloat_CheckExact(v)) {
            const double x = PyFloat_AS_DOUBLE(v);
            data.push_back('F');
            data.append(reinterpret_cast<const char*>(&x), sizeof x);
        } else if (long long x = 0; PyLong_CheckExact(v) && exact_long(v, x)) {
            // Kept as a number, written out by the log's writer.
            data.push_back('I');
            data.append(reinterpret_cast<const char*>(&x), sizeof x);
        } else {
            // A str with lone surrogates arrives here with an encoding error still set. It is
            // stored as finished repr text, like None, a bool or an int beyond 64 bits.
            PyErr_Clear();
            std::string text;
            append_value_repr(text, v);
            put_bytes(data, 'R', text);
        }
    }
    return true;
}

// Reads back what capture_record wrote. For Name(field='text', other=1) the buffer holds the
// layout pointer, 'T', the length 4, the bytes of text, 'I' and the 8 bytes of 1.
void append_captured_record(std::string& out, std::string_view data) {
    const RecordLayout* layout = nullptr;
    std::memcpy(&layout, take(data, sizeof layout).data(), sizeof layout);
    out += layout->qualname;
    out.push_back('(');
    for (std::size_t i = 0; i < layout->fields.size() && !data.empty(); ++i) {
        if (i) out += ", ";
        out += layout->fields[i].first;
        out.push_back('=');
        const char kind = take(data, 1).front();
        if (kind == 'F') {
            double x = 0;
            std::memcpy(&x, take(data, sizeof x).data(), sizeof x);
            out += order::float_text(x);  // the interpreter's repr, without its allocator
        } else if (kind == 'I') {
            long long x = 0;
            std::memcpy(&x, take(data, sizeof x).data(), sizeof x);
            // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars writes
            // no terminator, so the returned end pointer sets the length.
            char text[24];
            out.append(text, std::to_chars(text, text + sizeof text, x).ptr);
        } else if (kind == 'T') {
            append_text_repr(out, take_bytes(data));
        } else {
            // This is finished repr text; passing it through append_text_repr would quote it a
            // second time.
            out += take_bytes(data);
        }
    }
    out.push_back(')');
}

}  // namespace varnex::bind
