// The rows of a large account answer read straight from its JSON text.
#pragma once

#include <cstdint>
#include <vector>

#include "core/account/records.h"
#include "core/util/jsontape.h"

namespace varnex::account {

struct PlainRows {
    std::uint32_t data = 0;                // the node of ROOT.BODY.DATA
    std::size_t rows = 0;
    std::vector<std::uint32_t> values;     // row by row, the node of each field in field order
};

// Reads a successful answer of the function-code service ({"ROOT": {"HEAD":
// {"RETURNCODE": "0", ...}, "BODY": {"DATA": [rows]}}}) whose every row is
// a plain record of `layout`: an object holding each key "TAG<i>" of its
// fields once and no other key, every value of its field's kind (an integer
// for an integer field, an integer or a number of a double's range for a
// number field, a text for a text field). False for anything else, which
// the caller then reads the general way.
bool read_plain_rows(const json::Tape& tape, const RecordLayout& layout, PlainRows& out);

}  // namespace varnex::account
