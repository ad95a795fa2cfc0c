/*
 * Appends Python literal forms of bytes, text and lists of text to a string the caller owns,
 * without making a Python object. Both scanners choose the quote first, then walk the input once
 * and escape what cannot stand as it is. Text is taken one code point at a time through
 * next_code_point, and the interpreter's Unicode tables decide which non-ASCII characters are
 * printable. Earlier content of the output is kept, so calls can be chained.
 */
#include "bind/support/pyrepr.h"

#include <Python.h>

namespace varnex::bind {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first, with leading zeros: kind 'x', ch 0x0b and 2
// digits give \x0b.
void hex_escape(std::string& out, char kind, unsigned long ch, int digits) {
    out.push_back('\\');
    out.push_back(kind);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(ch >> shift) & 0xF]);
}

// Decodes one code point of well-formed UTF-8 at `s[i]` and advances `i`; an
// ill-formed byte comes back as itself (U+0080..U+00FF range) so it is escaped.
unsigned long next_code_point(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte alone fixes the length; 0 marks a byte that cannot start a sequence. A
    // sequence cut off by the end of the text is treated the same way.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return c;
    }
    // The lead byte gives its low bits and each later byte six more: E4 B8 AD starts as 4, becomes
    // 0x138, then 0x4E2D.
    unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read afresh
            // by the next call.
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
    // Double quotes are used only when the data holds a single quote and no double quote;
    // otherwise a single quote inside is escaped.
    const bool dq = data.find('\'') != std::string_view::npos && data.find('"') == std::string_view::npos;
    const char quote = dq ? '"' : '\'';
    out.reserve(out.size() + data.size() + 3);
    out.push_back('b');
    out.push_back(quote);
    for (char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < ' ' || c >= 0x7f) {
            hex_escape(out, 'x', c, 2);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(quote);
}

void append_text_repr(std::string& out, std::string_view s) {
    const bool dq = s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
    const char quote = dq ? '"' : '\'';
    out.reserve(out.size() + s.size() + 2);
    out.push_back(quote);
    for (std::size_t i = 0; i < s.size();) {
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
        } else if (ch < 0x7f) {
            // A stray byte E9 and the pair C3 A9 both yield 0xE9. The consumed length tells them
            // apart: the stray byte is escaped as \xe9, the pair is copied unchanged if printable.
            out.push_back(static_cast<char>(ch));
        } else if (i - start > 1 && Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(ch))) {
            out.append(s.substr(start, i - start));
        } else if (ch <= 0xff) {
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

}  // namespace varnex::bind
