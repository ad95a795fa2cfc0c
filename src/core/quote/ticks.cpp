#include "core/quote/ticks.h"

namespace varnex::quote {

namespace {

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "'";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '\'';
    return out;
}

}  // namespace

MissingField::MissingField(std::size_t position, std::size_t size)
    : std::out_of_range("quote field " + std::to_string(position) + " is missing: the message has " +
                        std::to_string(size) + " fields"),
      position_(position) {}

std::string bad_real_message(std::string_view text) {
    return "could not convert string to float: " + quoted(text);
}

std::string bad_whole_message(std::string_view text, bool too_large) {
    if (too_large) return "integer out of range (64 bits): " + quoted(text);
    return "invalid literal for int() with base 10: " + quoted(text);
}

double to_real(std::string_view text) {
    auto v = read_decimal(text);
    if (!v) throw BadNumber(bad_real_message(text));
    return *v;
}

Count to_whole(std::string_view text) {
    bool too_large = false;
    auto v = read_integer(text, &too_large);
    if (!v) throw BadNumber(bad_whole_message(text, too_large));
    return *v;
}

void split_fields(std::string_view text, char sep, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    // Quote fields are short: a plain loop beats one memchr call per field.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(text.substr(start));
}

}  // namespace varnex::quote
