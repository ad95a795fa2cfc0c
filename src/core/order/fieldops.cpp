/*
 * Turns record values into the bytes that requests and log lines need, and answer bytes back into
 * texts. The body builders and the signed text give a field the same text form, so what is signed
 * agrees with what is sent. mask_request_frame relies on the layout that service_frame produces:
 * 50 header bytes, the body, one END byte. split_body undoes the 0x01 joining and decodes each
 * piece. normalize_history_row changes a record in place under the order-state lock.
 */
#include "core/order/fieldops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/order/textops.h"
#include "core/util/cp950.h"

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

// The view points into `v`, which has to outlive it. A value that is not text yields the single
// byte 0x01, the body separator, which cannot occur in a field cut out by split_body.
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
    append_checked_request_body(out, fields, schema);
    return out;
}

// Appends without clearing `out`, and a throw leaves the fields before the refused one in it, so a
// caller that reuses the buffer has to reset it. `schema` is read for the field name in the error
// and must cover every index of `fields`.
void append_checked_request_body(std::string& out, std::span<const Value> fields, const Schema& schema) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const std::string* t = fields[i].text_if()) {
            // Only text can hold a control byte: numbers, True/False and None cannot.
            const char* p = t->data();
            const std::size_t n = t->size();
            bool control = false;
            for (std::size_t k = 0; k < n; ++k) control |= p[k] == '\x01' || p[k] == '\x0A';
            if (control)
                throw FieldValueError(std::string("委託欄位 ") + schema.fields[i].name +
                                      " 含有不允許的控制字元 (0x01 或 0x0A)");
            out.append(p, n);
        } else {
            append_text_form(out, fields[i]);
        }
        out.push_back('\x01');
    }
}

std::string request_body(std::span<const Value> fields) {
    std::string out;
    out.reserve(256);
    for (const Value& v : fields) {
        append_text_form(out, v);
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
    // The function code sits at offset 20, behind the 0x30 byte, nine time digits and the ten-byte
    // request number. The size test comes first because the body length worked out below would
    // wrap round for a shorter frame.
    if (plain.size() < 51 || plain[0] != '\x30' || plain.substr(20, 3) != where.function) return std::string(plain);
    const std::string_view body = plain.substr(50, plain.size() - 51);
    const bool has_id = where.id != SecretFields::kNone;
    // kNone is the largest size_t, so 0 takes its place here; inside the maximum it would make
    // `parts <= last` true for any frame.
    const std::size_t last = std::max({has_id ? where.id : 0, where.oridata, where.signdata});
    // The body's parts (split at 0x01) are walked without keeping them.
    auto next_part = [&](std::size_t& start) {
        const std::size_t end = body.find('\x01', start);
        const std::string_view part = body.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                      : end - start);
        // One past the end means that the last part is taken. A body that ends in 0x01 leaves
        // start at body.size() instead, which yields one more, empty part: "a" followed by 0x01
        // counts as two parts.
        start = end == std::string_view::npos ? body.size() + 1 : end + 1;
        return part;
    };
    std::string_view id;
    std::size_t parts = 0;
    for (std::size_t start = 0; start <= body.size(); ++parts) {
        const std::string_view part = next_part(start);
        if (has_id && parts == where.id) id = part;
    }
    if (parts <= last) return std::string(plain);
    const bool signed_request = has_id && id != "N";
    std::string masked;
    masked.reserve(plain.size() + 12);
    masked.append(plain.substr(0, 50));
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        if (i) masked.push_back('\x01');
        const std::string_view part = next_part(start);
        const bool secret = (i == where.id && signed_request) || i == where.oridata || i == where.signdata;
        masked += secret && !part.empty() ? std::string_view("****") : part;
    }
    masked.push_back(plain.back());
    return masked;
}

const LocalClock& local_clock() {
    thread_local LocalClock c;
    const std::time_t t = std::time(nullptr);
    // The test is for a different second, not a later one, so a clock set back also refreshes the
    // texts. A later call on the same thread may overwrite the texts behind the returned
    // reference.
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

namespace {
[[noreturn]] void not_a_number(const Record& rec, std::size_t i) {
    throw FieldTypeError(field_label(rec.schema(), i) + " is neither text nor a number: '" + rec.get(i).render() +
                         "'");
}
}  // namespace

void normalize_history_row(Record& rec, const HistoryRow& at) {
    std::lock_guard g(state_mutex());
    // Fields are rewritten one by one, so a throw leaves those before it converted. A Bool is
    // refused here but taken as 0 or 1 among the whole numbers below.
    for (std::size_t i : at.floats) {
        const Value& v = rec.get(i);
        switch (v.kind()) {
            case Value::Kind::Text: rec.set(i, Value::number(parse_float(*v.text_if()))); break;
            case Value::Kind::Int: rec.set(i, Value::real(static_cast<double>(v.int_value()))); break;
            case Value::Kind::Float: break;
            default: not_a_number(rec, i);
        }
    }
    for (std::size_t i : at.ints) {
        const Value& v = rec.get(i);
        switch (v.kind()) {
            case Value::Kind::Text: rec.set(i, Value::number(parse_number(*v.text_if()))); break;
            case Value::Kind::Int: break;
            case Value::Kind::Bool: rec.set(i, Value::integer(v.bool_value() ? 1 : 0)); break;
            case Value::Kind::Float: {
                // Truncation goes towards zero: 3.7 becomes 3 and -3.7 becomes -3. The bound lies
                // just under 2^63 (about 9.223e18), past which the cast would be undefined;
                // infinities and NaN are refused for the same reason.
                const double d = std::trunc(v.float_value());
                if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) not_a_number(rec, i);
                rec.set(i, Value::integer(static_cast<std::int64_t>(d)));
                break;
            }
            default: not_a_number(rec, i);
        }
    }
    if (!rec.get(at.orderno).truthy()) rec.set(at.orderno, Value::text(""));
    if (!rec.get(at.statuscode).truthy()) rec.set(at.statuscode, Value::text(""));
    if (!rec.get(at.trail).truthy()) rec.set(at.trail, Value::text("2"));
}

BodyFields split_body(std::string_view body) {
    BodyFields out;
    // An empty body gives one empty field, and a closing 0x01 gives an empty last field. Splitting
    // before decoding cannot cut a character in two, since 0x01 is not a valid second byte in
    // CP950.
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\x01', start);
        const std::string_view piece =
            body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string text;
        text.reserve(piece.size());
        out.replaced += cp950::decode_append(piece, text);
        out.fields.push_back(std::move(text));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace varnex::order
