// The parts of an order book that every market shares: what a send changed
// (for taking it back), the changes whose refusal puts the old terms back,
// the text of an error answer, and the reading of a business frame into a
// reply, a fill or an error answer. Each market's book supplies its own
// records and state rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/order/record.h"

namespace varnex::order {

// What a request changed, so that a send that failed can be taken back.
struct SendUndo {
    enum class Kind : std::uint8_t { None, New, Amend } kind = Kind::None;
    std::string seq;
    RecordPtr record;
    // Amendments: the fields before and as the request set them (the book's amended fields, in its order).
    std::array<Value, 7> before, after;
};

// Puts back the amended fields `fields` of `w` (the record's values now)
// where no reply or fill changed them since the request; markers appended to
// the trail at `rawstatus` since then stay behind the old trail.
void revert_amended(std::vector<Value>& w, const SendUndo& undo, std::span<const std::size_t, 7> fields,
                    std::size_t rawstatus);

// Price changes still waiting for their answer, by request number: a refused
// one gives the order back its price, type and condition.
class PendingChanges {
public:
    struct Terms {
        std::size_t price, ordertype, ordercondition;  // field indexes of the order record
    };
    explicit PendingChanges(Terms at) : at_(at) {}

    // Notes the change `seq` of `rec`: the terms before and as the request set them.
    void add(const std::string& seq, const RecordPtr& rec, const std::vector<Value>& before,
             const std::vector<Value>& after);
    // The change `seq` of `rec` was refused: puts its terms back in `w` where unchanged since.
    void restore(std::vector<Value>& w, const Record& rec, std::string_view seq);
    // The change `seq` of `rec` was answered or taken back: nothing to put back any more.
    void forget(std::string_view seq, const Record& rec);

private:
    struct Change {
        RecordPtr record;
        std::array<Value, 3> before, after;
    };
    Terms at_;
    std::unordered_map<std::string, Change> changes_;
};

// The status text of an error answer: "中台回覆錯誤:" + return code + " " + message.
std::string error_status(std::string_view returncode, std::string_view message);

// One business frame (head 0x30) of an order server as read: the header's
// fields, the body restored when encode is "1" and decoded from CP950.
struct BusinessFrame {
    std::string seq;         // the ten header bytes, blanks kept
    std::string function;    // three bytes
    std::string returncode;  // seven bytes
    std::vector<std::string> fields;
    std::size_t replaced = 0;  // body bytes that were not CP950 (each became U+FFFD)
};
// Throws for a frame shorter than a header and END byte, or a header field that is not UTF-8.
BusinessFrame read_business_frame(std::string_view frame);

// What applying a business frame did.
struct AppliedFrame {
    enum class Kind : std::uint8_t {
        Reply,          // order: the order's record
        Fill,           // order and fill
        RepeatedFill,   // a fill whose execution id was handled before: nothing delivered
        Error,          // order: the request's record, or null when no request has the number
        AcceptedError,  // an answer whose return code is "0": nothing delivered
        Other,          // another function: nothing applied
    } kind = Kind::Other;
    std::string function;
    std::vector<std::string> fields;
    std::size_t replaced = 0;
    RecordPtr order, fill;
};

// The function codes of a market's answers.
struct AnswerCodes {
    std::string_view reply, fill, answer;
};

// Applies a read frame through the book's apply_reply, apply_fill and
// apply_error, building the market's reply and fill messages from its fields.
template <class Book, class ReplyMessage, class FillMessage>
AppliedFrame apply_business_frame(Book& book, BusinessFrame in, const AnswerCodes& codes);

bool accepted_returncode(std::string_view returncode);

template <class Book, class ReplyMessage, class FillMessage>
AppliedFrame apply_business_frame(Book& book, BusinessFrame in, const AnswerCodes& codes) {
    AppliedFrame out;
    out.function = std::move(in.function);
    out.fields = std::move(in.fields);
    out.replaced = in.replaced;
    if (out.function == codes.reply) {
        ReplyMessage reply;
        reply.fill_from(out.fields);
        out.kind = AppliedFrame::Kind::Reply;
        out.order = book.apply_reply(reply, in.seq);
    } else if (out.function == codes.fill) {
        FillMessage fill;
        fill.fill_from(out.fields);
        auto got = book.apply_fill(fill, in.seq);
        if (got) {
            out.kind = AppliedFrame::Kind::Fill;
            out.order = std::move(got->first);
            out.fill = std::move(got->second);
        } else {
            out.kind = AppliedFrame::Kind::RepeatedFill;
        }
    } else if (out.function == codes.answer) {
        if (accepted_returncode(in.returncode)) {
            out.kind = AppliedFrame::Kind::AcceptedError;
        } else {
            out.kind = AppliedFrame::Kind::Error;
            out.order = book.apply_error(in.returncode, out.fields.front(), in.seq);
        }
    }
    return out;
}

}  // namespace varnex::order
