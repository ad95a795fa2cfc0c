// The account records: one row of an account-service answer each.
//
// A row is a JSON object whose keys are positional, "TAG0", "TAG1", ... in
// the order of the record's fields (the first two being the row count of the
// answer and the row's own number). Every key must be present; each value
// must be of its field's kind: an integer, a number (an integer is taken as
// the same number) or a text. Nothing is trimmed, parsed or rounded: a record
// holds what the broker sent.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace varnex::account {

enum class FieldKind : char { Integer = 'i', Number = 'f', Text = 't' };

struct RecordField {
    const char* name;
    FieldKind kind;
};

struct RecordLayout {
    const char* name;  // "DMargin"
    const char* doc;
    std::span<const RecordField> fields;
};

// The row key of field `index`: "TAG" followed by the index.
std::string row_key(std::size_t index);

// Domestic records (module varnex.account.hometicks).
extern const RecordLayout kDMargin, kDPosition, kDUnliquidation;
// Foreign records (module varnex.account.abroadticks).
extern const RecordLayout kFMargin, kFPosition, kFUnliquidation;

// A result record of the queries: ok, error and data.
struct ResultRecord {
    const char* name;  // "DMarginResponse"
    const char* doc;
    bool data_optional = false;  // data may be left out (it is then none)
    const char* data_type = nullptr;  // the annotation of `data`: "DMargin | None"
};

// What one account-record module holds.
struct RecordModule {
    const char* module;  // "varnex.account.hometicks"
    const char* doc;
    std::span<const RecordLayout* const> records;
    std::span<const ResultRecord> results;
};

extern const RecordModule kHomeRecords, kAbroadRecords;

}  // namespace varnex::account
