// The order book every order client keeps: the registries of its order-state
// records and their lock, the request numbering, the undo of a request whose
// frame could not be written, and the installation of the working orders that
// a reload brought.
//
// A market's book derives from OrderBook and adds its state rules: how a
// request is numbered into a frame and recorded (send), and how the server's
// replies, fills and error answers change the records (apply_frame). Its
// layout names the fields that the common steps read. The domestic book
// (core/order/home.h, HomeOrderBook) is one; a foreign book is another with
// its own layout and rules.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <new>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/order/fieldops.h"
#include "core/order/record.h"
#include "core/order/sequence.h"
#include "core/order/textops.h"
#include "core/order/vocabulary.h"

namespace varnex::order {

// Room for a request number in the order-service header.
inline constexpr std::size_t kSeqWidth = 10;

// The schemas of one market's records: its request, the order-state record,
// the fill record, and the server's reply and fill messages.
struct MarketSchemas {
    Schema request, order, fill, reply_message, fill_message;
};

// The fields a change request sets on an order's record.
inline constexpr std::size_t kAmendedFields = 7;

// Where a market's records keep what the common steps read. Every market's
// records name these fields alike, so the layout finds them by name (of());
// a market gives only its own tables.
struct BookLayout {
    const Schema* order;  // the order-state record
    const Schema* fill;   // the fill record
    // Fields of the order-state record.
    std::size_t account, orderno, networkid;
    std::size_t trail;  // the marker trail (text), restored keeping later markers
    // The fields a change request sets, taken back when its frame could not be written.
    std::array<std::size_t, kAmendedFields> amended;
    // The terms a price change sets, given back when the server refuses it.
    std::size_t price, ordertype, ordercondition;
    // The status fields an error answer sets.
    std::size_t orderstatus, statuscode, mdate;
    // The quantities an order's answers move.
    std::size_t matchqty, nomatchqty, delqty;
    // The request: its fields, function code, and where it names its kind and order.
    const Schema* request;
    std::string_view function;
    std::size_t request_kind, request_orderno;
    // A new order's record: where it is stamped with its request number, the
    // time and date it was sent...
    std::size_t seq, ordertime, tradedate;
    // ...the quantities that start at zero...
    std::span<const std::size_t> zeroed;
    // ...and the request fields it takes as they are (record field, request field).
    std::span<const std::pair<std::size_t, std::size_t>> new_order_copies;

    // The layout of a market's schemas, with its request function code and
    // its new-order tables. Throws std::logic_error for a schema that lacks
    // one of the common fields.
    static BookLayout of(const MarketSchemas& schemas, std::string_view function,
                         std::span<const std::size_t> zeroed,
                         std::span<const std::pair<std::size_t, std::size_t>> new_order_copies);
};

// One market's record types and request encodings, made from its schemas
// (`M`), the number of its request's fields and where a request keeps its
// signed text and signature. One type per record kind, so that each binds to
// its own Python type.
template <const MarketSchemas& (*M)(), std::size_t N, std::size_t Oridata, std::size_t Signdata>
struct MarketRecords {
    // Where a request keeps its signed text and its signature.
    static constexpr std::size_t oridata = Oridata, signdata = Signdata;

    static const Schema& request_schema() { return M().request; }
    static const Schema& order_schema() { return M().order; }
    static const Schema& fill_schema() { return M().fill; }
    static const Schema& reply_message_schema() { return M().reply_message; }
    static const Schema& fill_message_schema() { return M().fill_message; }

    using OrderRecord = RecordOf<order_schema>;
    using FillRecord = RecordOf<fill_schema>;
    using ReplyMessage = RecordOf<reply_message_schema>;
    using FillMessage = RecordOf<fill_message_schema>;
    // A request: its N fields with their defaults.
    using Request = RequestOf<N, request_schema>;

    // The body: every field's text form in UTF-8, each followed by 0x01 (no check).
    static std::string request_body(const Request& r) { return order::request_body(r.f); }
    // The signed text: the fields without the signed text and the signature, each followed by a blank.
    static std::string signed_text(const Request& r) {
        static constexpr std::size_t skip[] = {Oridata, Signdata};
        return request_signed_text(r.f, skip);
    }
};



// Price changes still waiting for their answer, by request number: a refused
// one gives the order back its price, type and condition. Used under state_mutex().
class PendingChanges {
public:
    explicit PendingChanges(const BookLayout& at) : at_{at.price, at.ordertype, at.ordercondition} {}

    // Notes the change `seq` of `rec`: its values before and as the request set them.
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
    std::array<std::size_t, 3> at_;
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

// An error answer whose return code means "accepted" ("0", blanks around it).
bool accepted_returncode(std::string_view returncode);

// The function codes of a market's answers.
struct AnswerCodes {
    std::string_view reply, fill, answer;
};

// Room on the stack for one request of any market: the market makes its own
// request type in it (in place, no copy) and names its fields, in wire order.
class RequestFields {
public:
    RequestFields() noexcept = default;
    RequestFields(const RequestFields&) = delete;
    RequestFields& operator=(const RequestFields&) = delete;
    ~RequestFields() {
        if (destroy_) destroy_(room_);
    }

    // Makes the request from what `make()` returns (a prvalue, made in place).
    // `fields` gives its fields.
    template <class Make, class Fields>
    void make(Make&& make, Fields&& fields) {
        using R = decltype(make());
        static_assert(sizeof(R) <= sizeof(room_) && alignof(R) <= alignof(std::max_align_t));
        if (destroy_) destroy_(room_);
        destroy_ = nullptr;
        R* r = ::new (static_cast<void*>(room_)) R(make());
        destroy_ = [](void* p) { static_cast<R*>(p)->~R(); };
        fields_ = fields(*r);
    }

    Value& operator[](std::size_t i) { return fields_[i]; }
    std::span<const Value> view() const noexcept { return {fields_.data(), fields_.size()}; }
    std::span<Value> fields() noexcept { return fields_; }

private:
    alignas(std::max_align_t) unsigned char room_[40 * 48];
    void (*destroy_)(void*) = nullptr;
    std::span<Value> fields_;
};

// What a request changed, so that a send that failed can be taken back.
struct SendUndo {
    enum class Kind : std::uint8_t { None, New, Amend } kind = Kind::None;
    std::string seq;
    RecordPtr record;
    // Amendments: the layout's amended fields before and as the request set them.
    std::array<Value, kAmendedFields> before, after;
};

class OrderBook {
public:
    explicit OrderBook(const BookLayout& layout);
    virtual ~OrderBook() = default;
    OrderBook(const OrderBook&) = delete;
    OrderBook& operator=(const OrderBook&) = delete;

    const BookLayout& layout() const noexcept { return layout_; }

    // Numbering.
    void set_beginseq(std::string_view seq) { counter_.set_begin(seq); }
    std::string getseq() { return counter_.next(); }
    std::string beginseq() const { return counter_.begin(); }
    std::int64_t serial() const { return counter_.serial(); }

    // Registries. The maps are shared: a map replaced here lives on for whoever holds it.
    // Use them under state_mutex().
    const RecordMapPtr& seq_data() const noexcept { return seq_data_; }
    const RecordMapPtr& new_seq_data() const noexcept { return new_seq_data_; }
    const RecordMapPtr& orderno_data() const noexcept { return orderno_data_; }
    const RecordMapPtr& match_data() const noexcept { return match_data_; }
    const RecordMapPtr& networkid_data() const noexcept { return networkid_data_; }
    void replace_orderno_data(RecordMapPtr m) { orderno_data_ = std::move(m); }
    void replace_networkid_data(RecordMapPtr m) { networkid_data_ = std::move(m); }

    // Numbers a request (its fields in the market's wire order), records it in
    // the order state and frames it. Checks the request first: a field that
    // holds 0x01 or 0x0A is refused (FieldValueError) before a number is
    // used; a request number that no longer fits the header is refused
    // (std::length_error) with nothing recorded. A new order gets its record
    // (fill_new_record); a cancel, reduction or price change marks the order
    // that the order-number registry holds (mark_change), or throws
    // MissingKey with nothing changed. Without `keep_plain` the plain frame
    // is left empty (rotation::shift_right restores it from the frame). With
    // `defer_record`, a new order's record is made but neither filled nor
    // filed (record_pending): write_filing() files it once it is written.
    struct SendOptions {
        bool keep_plain = true;
        bool defer_record = false;
    };
    struct Sent {
        std::string seq;
        std::string frame;  // rotated, for the wire
        std::string plain;  // for the log; left empty when not asked for
        SendUndo undo;
        bool record_pending = false;
    };
    Sent send(std::span<const Value> request, SendOptions options);

    // Writes a sent request with `write` and then, for a new order whose
    // record send() left pending, fills and files that record from `request`
    // (the fields sent): the work is off the way to the wire. Until it is
    // filed, an answer that names its request number waits for it
    // (lock_answer), so none finds the order without its record. When
    // `write` throws, nothing is filed.
    template <class Write>
    void write_filing(const Sent& sent, std::span<const Value> request, Write&& write);

    // An error answer to the request numbered `seq` (blanks around it are
    // ignored): that request's record, marked failed with the status code
    // "9999" and the answer's text, or null when no request has that number.
    // A refused price change gives the order back its terms.
    RecordPtr apply_error(std::string_view returncode, std::string_view message, std::string_view seq);

    // Keeps a blank new-order record in stock, so that the next send() finds
    // its record made. An order client calls it once a request is on the
    // wire, which takes the allocation off the way to the wire.
    void stock_record();

    // Takes back what send() recorded, for a frame that could not be written:
    // a new order's record leaves the registries; an amended order gets back
    // its amended fields, field by field only where no reply or fill changed
    // them since (markers appended to the trail since stay behind the old trail).
    void revert(const SendUndo& undo);

    // One business frame of the order server, applied to the order state.
    // Throws for a frame that cannot be read; nothing changes then.
    struct Applied {
        enum class Kind : std::uint8_t {
            Reply,          // order: the order's record
            Fill,           // order and fill
            RepeatedFill,   // a fill whose execution id was handled before: nothing delivered
            Error,          // order: the request's record, or null when no request has the number
            AcceptedError,  // an error answer whose return code is "0": nothing delivered
            Other,          // another function: nothing applied
        } kind = Kind::Other;
        std::string function;             // the header's function, as received
        std::vector<std::string> fields;  // the decoded body fields (for the log line)
        std::size_t replaced = 0;         // body bytes that did not decode (each became U+FFFD)
        RecordPtr order, fill;
        // Request numbers that the frame answers (the header's, and the
        // record's own where it names one): their requests are no longer open.
        std::string answered, answered_too;
    };
    virtual Applied apply_frame(std::string_view frame) = 0;
    // The same on a thread that holds a lock of its own which must not be held
    // through a wait (the receive thread's hold on the interpreter): applied
    // at once when no answer in it has to wait for a new order's filing, else
    // applied again inside `free(step)`, which runs `step` with that lock let
    // go. An answer that has to wait changes nothing before it waits.
    template <class Free>
    Applied apply_frame_freeing(std::string_view frame, Free&& free);

    // Hands a read frame to the market book's apply_reply, apply_fill and
    // apply_error by its function, building the market's reply and fill
    // messages from the body fields. A market whose reply names the request
    // it answers offers `static std::string also_answers(const ReplyMessage&)`.
    template <class Book, class ReplyMessage, class FillMessage>
    static Applied apply_business_frame(Book& book, BusinessFrame in, const AnswerCodes& codes);

    // Working-order reload: the history's rows of each account, built aside.
    struct ReloadBatch {
        std::string actno;
        bool ok = false;              // the account's history query succeeded
        std::vector<RecordPtr> rows;  // its working orders, numbers already made numeric
    };
    // Installs new order-number and network-id registries made from the
    // batches. An account whose query failed keeps its current entries, and a
    // record that a live event touched at or after `since` (event_stamp()
    // read before the queries) keeps its place over the history's row. Rows
    // without an order number are skipped. Returns how many order numbers the
    // rows entered.
    std::size_t install_working_orders(std::uint64_t since, std::span<const ReloadBatch> batches);

protected:
    // The next request number; one that no longer fits the header is refused
    // (std::length_error), never cut.
    std::string next_number();

    // A blank order-state record of the market (its own type).
    virtual RecordPtr new_order_record() const = 0;
    // Fills a new order's record (seen by nobody yet) from its request: its
    // number, time and date, the layout's copies and zeroed quantities, the
    // status of an order being sent and the trail "1"; then the market's own
    // fields (fill_own_fields).
    void fill_new_record(Record& rec, std::span<const Value> request, const std::string& seq) const;
    // What a market's new-order record takes besides the layout's common fields.
    virtual void fill_own_fields(Record&, std::span<const Value>) const {}
    // Marks a stored order's values `w` for a change request of `kind`.
    enum class Change : std::uint8_t { Cancel, Price, Reduce };
    virtual void mark_change(std::vector<Value>& w, std::span<const Value> request, Change kind) const = 0;
    // True when `rec` already belongs to another order than `orderno` (a
    // request of another session that carries the same number).
    bool carries_other_orderno(const Record& rec, const std::string& orderno) const;
    // The stocked record, or a new one.
    RecordPtr take_stock();
    // Fills a new order's record (the undo's) from its request and files it
    // under its request number. Under state_mutex() once others may look.
    void file_new_order(const Sent& sent, std::span<const Value> request);
    // The order-state lock for an answer that names the request numbers
    // `seq` and `also` (blanks around them ignored): taken once no new
    // order of those numbers is still being filed.
    std::unique_lock<std::mutex> lock_answer(std::string_view seq, std::string_view also = {});

    // The order that a reply or fill names, under state_mutex(): found by its
    // request number `seq` (passed over when it carries another order number)
    // and by its order number, in the order `lookup` says, each only when not
    // empty; or a new blank record.
    enum class Lookup : std::uint8_t { SeqFirst, OrdernoFirst };
    struct Found {
        RecordPtr rec;
        bool known = false;   // the record existed
        bool by_seq = false;  // found by its request number
    };
    Found find_order(const std::string& seq, const std::string& orderno, Lookup lookup) const;
    // An answer found `got.rec` by its request number: a new order's own
    // record still waiting for its first answer, while its order number
    // `orderno` already names another record of that same order (a
    // working-order reload's row, or a record that an answer naming the order
    // by number alone made or found). Returns that other record, its
    // quantities and status folded into `w` (the answer's working copy of
    // got.rec), or null when there is none or got.rec is no such record (it
    // names an order already, or its request was answered already). The
    // caller applies the answer to `w`, commits it and then adopt()s, so that
    // one record, the caller's, follows the order. Under state_mutex().
    RecordPtr join_same_order(const Found& got, const std::string& orderno, std::vector<Value>& w) const;
    // Files `rec` in `other`'s place under the order number and under every
    // network id that names `other`. Under state_mutex().
    void adopt(const RecordPtr& rec, const RecordPtr& other, const std::string& orderno);
    // Files a record made for an order met for the first time under each
    // non-empty key, never in another record's place. Under state_mutex().
    void file_new(const RecordPtr& rec, const std::string& seq, const std::string& network,
                  const std::string& orderno);
    // Commits the values an event worked out on a copy of `rec`.
    static void commit(Record& rec, std::vector<Value> w) {
        rec.assign(std::move(w));
        rec.touch();
    }

    const BookLayout layout_;
    SeqCounter counter_;
    RecordMapPtr seq_data_, new_seq_data_, orderno_data_, match_data_, networkid_data_;
    PendingChanges changes_;

private:
    // apply_frame() on this thread without waiting: nothing when an answer of
    // the frame had to wait for a filing (nothing is changed then).
    std::optional<Applied> apply_frame_at_once(std::string_view frame);

    // Request numbers of new orders written or being written whose records
    // are not filed yet (write_filing). Under state_mutex().
    void begin_filing(const std::string& seq);
    void end_filing(const std::string& seq) noexcept;
    bool filing(std::string_view seq) const noexcept;

    std::mutex stock_mu_;
    RecordPtr stock_;  // a blank new-order record, or null
    std::vector<std::string> filing_;
    std::condition_variable filed_;
};

template <class Write>
void OrderBook::write_filing(const Sent& sent, std::span<const Value> request, Write&& write) {
    if (!sent.record_pending) {
        write();
        return;
    }
    struct Pending {
        OrderBook& book;
        const std::string& seq;
        ~Pending() { book.end_filing(seq); }
    };
    begin_filing(sent.seq);
    Pending pending{*this, sent.seq};
    write();
    std::lock_guard g(state_mutex());
    file_new_order(sent, request);
}

template <class Free>
OrderBook::Applied OrderBook::apply_frame_freeing(std::string_view frame, Free&& free) {
    if (std::optional<Applied> now = apply_frame_at_once(frame)) return std::move(*now);
    Applied out;
    auto step = [&] { out = apply_frame(frame); };
    free(step);
    return out;
}

template <class Book, class ReplyMessage, class FillMessage>
OrderBook::Applied OrderBook::apply_business_frame(Book& book, BusinessFrame in, const AnswerCodes& codes) {
    Applied out;
    out.function = std::move(in.function);
    out.fields = std::move(in.fields);
    out.replaced = in.replaced;
    out.answered.assign(strip(in.seq));
    if (out.function == codes.reply) {
        ReplyMessage reply;
        reply.fill_from(out.fields);
        if constexpr (requires { Book::also_answers(reply); }) out.answered_too = Book::also_answers(reply);
        out.kind = Applied::Kind::Reply;
        out.order = book.apply_reply(reply, in.seq);
    } else if (out.function == codes.fill) {
        FillMessage fill;
        fill.fill_from(out.fields);
        auto got = book.apply_fill(fill, in.seq);
        if (got) {
            out.kind = Applied::Kind::Fill;
            out.order = std::move(got->first);
            out.fill = std::move(got->second);
        } else {
            out.kind = Applied::Kind::RepeatedFill;
        }
    } else if (out.function == codes.answer) {
        if (accepted_returncode(in.returncode)) {
            out.kind = Applied::Kind::AcceptedError;
        } else {
            out.kind = Applied::Kind::Error;
            out.order = book.apply_error(in.returncode, out.fields.front(), in.seq);
        }
    }
    return out;
}

}  // namespace varnex::order
