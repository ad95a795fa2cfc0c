#include "core/order/fieldops.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace varnex::order {

std::string field_label(const Schema& s, std::size_t i) {
    return std::string(s.qualname) + "." + s.fields[i].name;
}

Num num_field(const std::vector<Value>& values, const Schema& s, std::size_t i) {
    if (auto n = values[i].number()) return *n;
    throw FieldTypeError(field_label(s, i) + " is not a number: '" + values[i].render() + "'");
}

const std::string& text_field(const std::vector<Value>& values, const Schema& s, std::size_t i) {
    if (const std::string* t = values[i].text_if()) return *t;
    throw FieldTypeError(field_label(s, i) + " is not text: '" + values[i].render() + "'");
}

std::string_view code_of(const Value& v) noexcept {
    const std::string* t = v.text_if();
    return t ? std::string_view(*t) : std::string_view("\x01");
}

std::string key_of(const Value& v) { return v.is_text() ? *v.text_if() : v.render(); }

namespace {

void append_text_form(std::string& out, const Value& v) {
    if (const std::string* t = v.text_if()) {
        out += *t;
    } else if (v.kind() == Value::Kind::Int) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, v.int_value());
        out.append(buf, res.ptr);
    } else {
        out += v.render();
    }
}

}  // namespace

std::string checked_request_body(std::span<const Value> fields, const Schema& schema) {
    std::string out;
    out.reserve(256);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t start = out.size();
        append_text_form(out, fields[i]);
        for (std::size_t k = start; k < out.size(); ++k)
            if (out[k] == '\x01' || out[k] == '\x0A')
                throw FieldValueError(std::string("委託欄位 ") + schema.fields[i].name +
                                      " 含有不允許的控制字元 (0x01 或 0x0A)");
        out.push_back('\x01');
    }
    return out;
}

std::string request_signed_text(std::span<const Value> fields, std::span<const std::size_t> skip) {
    std::string out;
    out.reserve(256);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
        append_text_form(out, fields[i]);
        out.push_back(' ');
    }
    return out;
}

std::string mask_request_frame(std::string_view plain, const SecretFields& where) {
    std::string out(plain);
    if (plain.size() < 51 || plain[0] != '\x30' || plain.substr(20, 3) != where.function) return out;
    const std::string_view body = plain.substr(50, plain.size() - 51);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\x01', start);
        parts.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const bool has_id = where.id != SecretFields::kNone;
    if (parts.size() <= std::max({has_id ? where.id : 0, where.oridata, where.signdata})) return out;
    const bool signed_request = has_id && parts[where.id] != "N";
    std::string masked(plain.substr(0, 50));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) masked.push_back('\x01');
        const bool secret = (i == where.id && signed_request) || i == where.oridata || i == where.signdata;
        masked += secret && !parts[i].empty() ? std::string_view("****") : parts[i];
    }
    masked.push_back(plain.back());
    return masked;
}

const LocalClock& local_clock() {
    thread_local LocalClock c;
    const std::time_t t = std::time(nullptr);
    if (t != c.second) {
        std::tm tm{};
        localtime_r(&t, &tm);
        c.time_n = std::strftime(c.time, sizeof c.time, "%H:%M:%S", &tm);
        c.stamp_n = std::strftime(c.stamp, sizeof c.stamp, "%Y-%m-%d %H:%M:%S", &tm);
        c.date_n = std::strftime(c.date, sizeof c.date, "%Y%m%d", &tm);
        c.second = t;
    }
    return c;
}

}  // namespace varnex::order

namespace varnex::order {

bool valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07u;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace varnex::order
