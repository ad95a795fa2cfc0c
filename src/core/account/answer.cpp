#include "core/account/answer.h"

#include <charconv>

namespace varnex::account {

namespace {

using json::Kind;

// The field index of a row key "TAG<i>" (no sign, no leading zero), or -1.
long tag_index(std::string_view key, std::size_t fields) {
    if (key.size() < 4 || key.substr(0, 3) != "TAG") return -1;
    key.remove_prefix(3);
    if (key.size() > 1 && key[0] == '0') return -1;
    std::size_t v = 0;
    const auto r = std::from_chars(key.data(), key.data() + key.size(), v);
    if (r.ec != std::errc() || r.ptr != key.data() + key.size() || v >= fields) return -1;
    return static_cast<long>(v);
}

bool kind_fits(FieldKind field, const json::Node& n) {
    switch (field) {
        case FieldKind::Integer: return n.kind == Kind::Int;
        case FieldKind::Number: return n.kind == Kind::Float || (n.kind == Kind::Int && n.fits);
        case FieldKind::Text: return n.kind == Kind::String;
    }
    return false;
}

}  // namespace

bool read_plain_rows(const json::Tape& tape, const RecordLayout& layout, PlainRows& out) {
    if (tape.nodes().empty() || tape[0].kind != Kind::Object) return false;
    auto object_member = [&](std::uint32_t obj, std::string_view key, Kind kind) -> std::uint32_t {
        const std::uint32_t m = tape.member(obj, key);
        return m != 0 && tape[m].kind == kind ? m : 0;
    };
    const std::uint32_t root = object_member(0, "ROOT", Kind::Object);
    const std::uint32_t head = root ? object_member(root, "HEAD", Kind::Object) : 0;
    const std::uint32_t code = head ? object_member(head, "RETURNCODE", Kind::String) : 0;
    if (!code || tape.text(tape[code]) != "0") return false;
    const std::uint32_t body = object_member(root, "BODY", Kind::Object);
    const std::uint32_t data = body ? object_member(body, "DATA", Kind::Array) : 0;
    if (!data) return false;

    const std::size_t fields = layout.fields.size();
    const std::size_t rows = tape[data].size;
    out.data = data;
    out.rows = rows;
    out.values.assign(rows * fields, 0);
    std::uint32_t i = data + 1;
    for (std::size_t r = 0; r < rows; ++r) {
        const json::Node& row = tape[i];
        if (row.kind != Kind::Object || row.size != fields) return false;
        std::uint32_t* slots = out.values.data() + r * fields;
        std::uint32_t k = i + 1;
        for (std::size_t m = 0; m < fields; ++m) {
            const long f = tag_index(tape.text(tape[k]), fields);
            const std::uint32_t value = k + 1;
            if (f < 0 || slots[f] != 0 || !kind_fits(layout.fields[static_cast<std::size_t>(f)].kind, tape[value]))
                return false;
            slots[f] = value;
            k = tape[value].end;
        }
        i = row.end;
    }
    return true;
}

}  // namespace varnex::account
