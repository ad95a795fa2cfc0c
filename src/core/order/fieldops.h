// Field operations shared by the order-state rules of both markets: reading
// numbers and texts out of a record's values, request bodies and signed
// texts over a request's field table, the masking of request frames for log
// lines, the local-time stamps that records carry, and the reading of the
// servers' answer bodies.
#pragma once

#include <cstddef>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/order/record.h"
#include "core/order/value.h"

namespace varnex::order {

// "Qualname.field", for error messages.
std::string field_label(const Schema& s, std::size_t i);

// The number in field `i` of `values` (laid out by `s`); a field that holds no
// number makes the event fail (FieldTypeError) before anything is changed.
Num num_field(const std::vector<Value>& values, const Schema& s, std::size_t i);
// The text in field `i`, or FieldTypeError.
const std::string& text_field(const std::vector<Value>& values, const Schema& s, std::size_t i);

// The text of a message field for comparisons with codes; a value that is not
// text matches no code.
std::string_view code_of(const Value& v) noexcept;
// The key a value is registered under: its text form.
std::string key_of(const Value& v);

// Request body: every field's text form in UTF-8, each followed by 0x01. A
// field whose text form holds the separator 0x01 or the END byte 0x0A is
// refused (FieldValueError naming the field) before anything else happens.
std::string checked_request_body(std::span<const Value> fields, const Schema& schema);
// The same appended to `out` (a buffer kept for reuse).
void append_checked_request_body(std::string& out, std::span<const Value> fields, const Schema& schema);
// The body without the check: every field's text form, each followed by 0x01.
std::string request_body(std::span<const Value> fields);
// The signed text: every field but those at `skip`, each followed by a blank.
std::string request_signed_text(std::span<const Value> fields, std::span<const std::size_t> skip);

// Where the secrets of a request body stand, for masked log lines.
struct SecretFields {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::string_view function;  // the request's function code ("200", "210")
    std::size_t id;             // the field that names the signer, or kNone
    std::size_t oridata, signdata;
};
// The plain frame of a request with the signing id (when the request is
// signed), the signed text and the signature replaced by "****". Frames that
// are not such requests come back unchanged.
std::string mask_request_frame(std::string_view plain_frame, const SecretFields& where);

// The local time of the current second as order records show it: "%H:%M:%S",
// "%Y-%m-%d %H:%M:%S" and "%Y%m%d". Worked out once per second and thread.
struct LocalClock {
    std::time_t second = -1;
    char time[16], stamp[32], date[16];
    std::size_t time_n = 0, stamp_n = 0, date_n = 0;

    std::string_view time_text() const noexcept { return {time, time_n}; }
    std::string_view stamp_text() const noexcept { return {stamp, stamp_n}; }
    std::string_view date_text() const noexcept { return {date, date_n}; }
};
const LocalClock& local_clock();

// Splits a reply or fill body (the bytes between the header and the END byte)
// at every 0x01 and decodes each piece from CP950 to UTF-8. `replaced` counts
// the bytes that could not be decoded (each became U+FFFD).
struct BodyFields {
    std::vector<std::string> fields;
    std::size_t replaced = 0;
};
BodyFields split_body(std::string_view body);

// Where a history row keeps what the working-order reload makes ready.
struct HistoryRow {
    std::span<const std::size_t> floats;  // prices: text read with commas removed, or a number taken as a float
    std::span<const std::size_t> ints;    // quantities: text read as a whole number, or a number taken whole
    std::size_t orderno, statuscode;      // none or empty become the empty text
    std::size_t trail;                    // none or empty become "2"
};
// Makes a working order from the history ready for the order logic, in
// place. Throws FieldTypeError for a number field that is neither text nor a
// number. Takes the order-state lock.
void normalize_history_row(Record& rec, const HistoryRow& at);

}  // namespace varnex::order
