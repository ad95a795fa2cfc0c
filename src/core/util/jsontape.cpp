/*
 * Parses JSON text in one recursive descent into a flat array of nodes, parents before children,
 * with decoded strings gathered in one shared buffer. read() clears both, then value() picks a
 * branch by the first byte and calls itself for nested containers, while string() and number()
 * consume one token and fill in a node. They advance a shared position and refuse by returning
 * false, which passes straight up and leaves partial nodes behind. Each finished node stores the
 * index just past its subtree, which lets member() step over values without visiting their
 * contents.
 */
#include "core/util/jsontape.h"

#include <charconv>
#include <limits>

namespace varnex::json {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_blanks(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && blank(s[pos])) ++pos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
// U+00E9 takes the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at s[pos] (lead byte >= 0x80), or 0.
std::size_t utf8_length(std::string_view s, std::size_t pos) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const unsigned char c = b(0);
    std::size_t len;
    char32_t min;
    // C0 and C1 could only start overlong two-byte forms, and leads above F4 would pass 0x10FFFF,
    // so neither is accepted.
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    else return 0;
    if (pos + len > s.size()) return 0;
    // The shift leaves the lead byte's payload mask: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts with 2, becomes 0x82, then 0x20AC.
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // min catches overlong forms that the lead byte alone lets through: E0 80 80 decodes to 0,
    // below 0x800. Surrogates are refused too, though their bytes are well shaped.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// The value of a decimal literal whose digits fit 2^53 and whose power of
// ten is at most 22 either way: then both are exact doubles and one division
// or product rounds correctly, as a complete reader would. False otherwise.
bool fast_float(const char* p, const char* end, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Nineteen decimal digits stay below 2^64, so the mantissa cannot wrap. Leading zeros
        // count too, which merely sends such a literal to the slower path.
        if (++digits > 19) return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 19) return false;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            --scale;
        }
    }
    // number() has already checked the grammar, so what remains is e or E with at least one digit,
    // and reading *p after the step stays within the literal.
    if (p < end) {  // an exponent
        ++p;
        bool exp_negative = false;
        if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
        int e = 0;
        for (; p < end; ++p) {
            // Checked before each multiplication, so e never passes 10009 and cannot overflow
            // however long the exponent is.
            if (e > 1000) return false;
            e = e * 10 + (*p - '0');
        }
        scale += exp_negative ? -e : e;
    }
    if (mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    double v = static_cast<double>(mantissa);
    // 12.5e1 gives mantissa 125 and scale -1 + 1 = 0, so 125; -0.25 gives 25 / 100, then negated.
    // The sign goes on last, so -0.0 keeps it.
    v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
    out = negative ? -v : v;
    return true;
}

}  // namespace

bool Tape::read(std::string_view input) {
    input_ = input;
    nodes_.clear();
    strings_.clear();
    // Offsets, lengths and node indexes are stored in 32 bits. Each node consumes at least one
    // input byte and decoding never lengthens a string, so bounding the input bounds them all.
    if (input.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    nodes_.reserve(input.size() / 8 + 4);
    strings_.reserve(input.size() / 2);
    std::size_t pos = 0;
    skip_blanks(input, pos);
    if (!value(pos, 0)) return false;
    skip_blanks(input, pos);
    return pos == input.size();
}

bool Tape::value(std::size_t& pos, int depth) {
    const std::string_view s = input_;
    if (pos >= s.size()) return false;
    // The slot is taken before any children are added, so a container precedes its contents. An
    // index is kept, not a reference, because nested pushes may reallocate nodes_.
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    const std::size_t start = pos;
    const char c = s[pos];
    auto word = [&](std::string_view w, Kind kind) {
        if (s.substr(pos, w.size()) != w) return false;
        pos += w.size();
        nodes_[index].kind = kind;
        nodes_[index].end = index + 1;
        return true;
    };
    switch (c) {
        case 'n': return word("null", Kind::Null);
        case 't': return word("true", Kind::True);
        case 'f': return word("false", Kind::False);
        case '"': {
            Node node;
            if (!string(pos, node)) return false;
            node.end = index + 1;
            nodes_[index] = node;
            return true;
        }
        case '[':
        case '{': {
            // The outermost container has depth 0, so 64 nested ones pass and the 65th is refused.
            // This also bounds the recursion on the stack.
            if (depth >= kMaxDepth) return false;
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            ++pos;
            std::uint32_t count = 0;
            skip_blanks(s, pos);
            if (pos < s.size() && s[pos] == close) {
                ++pos;
            } else {
                for (;;) {
                    skip_blanks(s, pos);
                    if (object) {
                        if (pos >= s.size() || s[pos] != '"') return false;
                        Node key;
                        if (!string(pos, key)) return false;
                        key.end = static_cast<std::uint32_t>(nodes_.size() + 1);
                        nodes_.push_back(key);
                        skip_blanks(s, pos);
                        if (pos >= s.size() || s[pos] != ':') return false;
                        ++pos;
                        skip_blanks(s, pos);
                    }
                    if (!value(pos, depth + 1)) return false;
                    if (++count == 0) return false;
                    skip_blanks(s, pos);
                    if (pos < s.size() && s[pos] == ',') {
                        // A trailing comma fails on the next round, since ] starts no value and }
                        // is not the opening quote of a key.
                        ++pos;
                        continue;
                    }
                    if (pos < s.size() && s[pos] == close) {
                        ++pos;
                        break;
                    }
                    return false;
                }
            }
            Node& node = nodes_[index];
            node.kind = object ? Kind::Object : Kind::Array;
            node.size = count;
            node.off = static_cast<std::uint32_t>(start);
            node.len = static_cast<std::uint32_t>(pos - start);
            // All descendants have been pushed by now, so the node count is the index after this
            // subtree. For [1,[2]] the outer node gets 4, and so does the inner one at index 2.
            node.end = static_cast<std::uint32_t>(nodes_.size());
            return true;
        }
        default: {
            Node node;
            if (!number(pos, node)) return false;
            node.end = index + 1;
            nodes_[index] = node;
            return true;
        }
    }
}

bool Tape::string(std::size_t& pos, Node& node) {
    const std::string_view s = input_;
    ++pos;  // the opening quote
    node.kind = Kind::String;
    // An offset rather than a pointer, since strings_ may reallocate while it grows.
    node.off = static_cast<std::uint32_t>(strings_.size());
    for (;;) {
        // Plain bytes up to the next quote, escape or special byte, copied at once.
        std::size_t run = pos;
        while (run < s.size()) {
            const auto b = static_cast<unsigned char>(s[run]);
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
            ++run;
        }
        strings_.append(s.data() + pos, run - pos);
        pos = run;
        if (pos >= s.size()) return false;
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b == '"') {
            ++pos;
            break;
        }
        if (b < 0x20) return false;  // a raw control character
        if (b >= 0x80) {
            const std::size_t len = utf8_length(s, pos);
            if (len == 0) return false;
            strings_.append(s.data() + pos, len);
            pos += len;
            node.ascii = false;
            continue;
        }
        // An escape.
        if (pos + 1 >= s.size()) return false;
        const char e = s[pos + 1];
        pos += 2;
        switch (e) {
            case '"': strings_.push_back('"'); break;
            case '\\': strings_.push_back('\\'); break;
            case '/': strings_.push_back('/'); break;
            case 'b': strings_.push_back('\b'); break;
            case 'f': strings_.push_back('\f'); break;
            case 'n': strings_.push_back('\n'); break;
            case 'r': strings_.push_back('\r'); break;
            case 't': strings_.push_back('\t'); break;
            case 'u': {
                auto hex4 = [&](std::size_t at, char32_t& out) {
                    if (at + 4 > s.size()) return false;
                    out = 0;
                    for (std::size_t k = 0; k < 4; ++k) {
                        const int v = hex_value(s[at + k]);
                        if (v < 0) return false;
                        out = (out << 4) | static_cast<char32_t>(v);
                    }
                    return true;
                };
                char32_t cp;
                if (!hex4(pos, cp)) return false;
                pos += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // half a pair
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low;
                    if (pos + 2 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u' || !hex4(pos + 2, low) ||
                        low < 0xDC00 || low > 0xDFFF)
                        return false;
                    pos += 6;
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (cp >= 0x80) node.ascii = false;
                put_utf8(strings_, cp);
                break;
            }
            default: return false;
        }
    }
    const std::size_t len = strings_.size() - node.off;
    if (strings_.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    node.len = static_cast<std::uint32_t>(len);
    return true;
}

bool Tape::number(std::size_t& pos, Node& node) {
    const std::string_view s = input_;
    const std::size_t start = pos;
    auto digit = [&](std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
    if (pos < s.size() && s[pos] == '-') ++pos;
    if (!digit(pos)) return false;
    // A leading zero ends the integer part, so 01 stops after the 0 and the caller refuses the
    // stray 1.
    if (s[pos] == '0') {
        ++pos;
    } else {
        while (digit(pos)) ++pos;
    }
    bool integer = true;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!digit(pos)) return false;
        while (digit(pos)) ++pos;
        integer = false;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        if (!digit(pos)) return false;
        while (digit(pos)) ++pos;
        integer = false;
    }
    node.off = static_cast<std::uint32_t>(start);
    node.len = static_cast<std::uint32_t>(pos - start);
    const char* first = s.data() + start;
    const char* last = s.data() + pos;
    if (integer) {
        node.kind = Kind::Int;
        const std::size_t n = pos - start;
        if (n < 19) {  // at most 18 digits: no overflow
            std::int64_t v = 0;
            for (const char* p = first + (*first == '-'); p < last; ++p) v = v * 10 + (*p - '0');
            node.i = *first == '-' ? -v : v;
            node.fits = true;
            return true;
        }
        // Longer literals need a checked conversion. One outside the int64 range is still
        // accepted, with fits false and i 0, and off and len let the caller take its digits from
        // source().
        std::int64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        node.fits = r.ec == std::errc() && r.ptr == last;
        node.i = node.fits ? v : 0;
        return true;
    }
    node.kind = Kind::Float;
    // A miss leaves node.d untouched, and from_chars then does the full conversion.
    if (fast_float(first, last, node.d)) return true;
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return false;  // out of a double's range
    node.d = d;
    return true;
}

// Walks the members in order without stopping at a match, so a later duplicate wins. The key at i
// has its value at i + 1, whose end is the next key. In {"a":[1,2],"b":3} the array is node 2 with
// end 5, so b is node 5 and 6 is returned. object must index an Object node, since an Array's size
// would be misread as a count of pairs.
std::uint32_t Tape::member(std::uint32_t object, std::string_view key) const {
    const Node& obj = nodes_[object];
    std::uint32_t found = 0;
    std::uint32_t i = object + 1;
    for (std::uint32_t k = 0; k < obj.size; ++k) {
        const Node& name = nodes_[i];
        if (text(name) == key) found = i + 1;
        i = nodes_[i + 1].end;
    }
    return found;
}

}  // namespace varnex::json
