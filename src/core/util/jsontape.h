// A JSON reader for large answers: the text is read once into a flat list of
// nodes (a tape), without the interpreter, so the caller can build its
// objects straight from it.
//
// It reads the plain grammar only: objects, arrays, texts, numbers, true,
// false and null, with JSON's four blanks between them. Anything else (the
// words NaN and Infinity, a number too large for a double, a text holding a
// raw control character, an escape of half a surrogate pair, invalid UTF-8,
// nesting deeper than kMaxDepth, an input of 4 GiB or more) is refused, so a
// caller that falls back to a complete JSON reader for refused input gets
// exactly that reader's values in every case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::json {

enum class Kind : std::uint8_t { Null, False, True, Int, Float, String, Object, Array };

struct Node {
    Kind kind = Kind::Null;
    bool ascii = true;       // String: every byte below 0x80
    bool fits = true;        // Int: the value fits `i`
    std::uint32_t size = 0;  // Object: its members; Array: its elements
    std::uint32_t end = 0;   // the index after this value's last node
    std::uint32_t off = 0;   // String: its UTF-8 in Tape::text(); others: its text in the input
    std::uint32_t len = 0;
    union {
        double d;            // Float
        std::int64_t i = 0;  // Int
    };
};

class Tape {
public:
    static constexpr int kMaxDepth = 64;

    // Reads `input`; false when it is not in the plain grammar (the tape is then unusable).
    bool read(std::string_view input);

    const std::vector<Node>& nodes() const noexcept { return nodes_; }
    const Node& operator[](std::uint32_t i) const { return nodes_[i]; }
    // The decoded UTF-8 of a String node.
    std::string_view text(const Node& n) const { return std::string_view(strings_).substr(n.off, n.len); }
    // The input text of a node other than a String (valid while the input lives).
    std::string_view source(const Node& n) const { return input_.substr(n.off, n.len); }
    // The value of member `key` of the Object at `object` (the last one when
    // the key repeats); 0 when there is none (node 0 is never a member).
    std::uint32_t member(std::uint32_t object, std::string_view key) const;

private:
    bool value(std::size_t& pos, int depth);
    bool string(std::size_t& pos, Node& node);
    bool number(std::size_t& pos, Node& node);

    std::string_view input_;
    std::vector<Node> nodes_;
    std::string strings_;
};

}  // namespace varnex::json
