/*
 * Percent-encodes single values and repairs whole URLs, byte by byte. The value encoders share
 * encode() and differ only in how they treat a blank and which extra characters they keep;
 * form_encode_pairs joins their output. escape_url lets delimiters through because it gets a URL
 * already put together, so it cannot replace encoding the values first.
 */
#include "core/util/urlencode.h"

namespace varnex::urlencode {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Characters a URL's path and query may carry as they are: unreserved, the
// RFC 3986 delimiters, and '%' (checked separately for a following escape).
bool url_may_carry(unsigned char c) {
    if (is_unreserved(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
        case ',': case '/': case ':': case ';': case '=': case '?': case '@': case '[': case ']':
            return true;
        default:
            return false;
    }
}

void put_escape(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

std::string encode(std::string_view value, bool blank_as_plus, std::string_view keep = {}) {
    std::string out;
    out.reserve(value.size() + value.size() / 2);
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // The ASCII test means a byte of a multi-byte character is escaped even if `keep` contains
        // it.
        if (is_unreserved(c) || (c < 0x80 && keep.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else if (c == ' ' && blank_as_plus) {
            // A literal '+' is escaped as %2B by form_encode, so a '+' in its output can only
            // stand for a blank.
            out.push_back('+');
        } else {
            put_escape(out, c);
        }
    }
    return out;
}

}  // namespace

std::string encode_query_value(std::string_view value) { return encode(value, false); }

std::string encode_keeping(std::string_view value, std::string_view keep) { return encode(value, false, keep); }

std::string form_encode(std::string_view value) { return encode(value, true); }

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair written leaves at least a '=', so `out` is empty only before the first one,
        // even if names and values are empty.
        if (!out.empty()) out.push_back('&');
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

std::string escape_url(std::string_view url) {
    // The authority runs from "//" after the scheme to the first '/', '?' or '#'.
    size_t start = 0;
    // Without "://" the whole text is treated as path and query, from its first byte.
    if (auto sep = url.find("://"); sep != std::string_view::npos) {
        start = url.find_first_of("/?#", sep + 3);
        if (start == std::string_view::npos) return std::string(url);
    }
    std::string out(url.substr(0, start));
    out.reserve(url.size() + 16);
    for (size_t i = start; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c == '%') {
            // Only the '%' is copied here; its two hex digits pass as unreserved in the next
            // rounds. "%41" stays, while "%4" becomes "%254". Escaping a result again therefore
            // changes nothing.
            if (i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
                out.push_back('%');
            } else {
                put_escape(out, c);
            }
        } else if (url_may_carry(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            put_escape(out, c);
        }
    }
    return out;
}

std::string append_query(std::string_view url, std::string_view query) {
    if (query.empty()) return std::string(url);
    const size_t hash = url.find('#');
    std::string_view head = url.substr(0, hash);
    std::string out(head);
    if (head.find('?') == std::string_view::npos) {
        out.push_back('?');
    } else if (head.back() != '?') {
        out.push_back('&');
    }
    out += query;
    if (hash != std::string_view::npos) out += url.substr(hash);
    return out;
}

}  // namespace varnex::urlencode
