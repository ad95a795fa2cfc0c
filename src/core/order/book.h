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
#include <cstddef>
#include <cstdint>
#include <new>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/order/record.h"
#include "core/order/sequence.h"

namespace varnex::order {

// The most fields a change request sets on an order's record.
inline constexpr std::size_t kMaxAmended = 8;

// Where a market's records keep what the common steps read.
struct BookLayout {
    const Schema* order;  // the order-state record
    const Schema* fill;   // the fill record
    // Fields of the order-state record.
    std::size_t account, orderno, networkid;
    std::size_t trail;  // the marker trail (text), restored keeping later markers
    // The fields a change request sets, taken back when its frame could not be written.
    std::span<const std::size_t> amended;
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
    std::array<Value, kMaxAmended> before, after;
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
    // the order state and frames it. Checks the request first (no number is
    // used for a refused request).
    struct Sent {
        std::string seq;
        std::string frame;  // rotated, for the wire
        std::string plain;  // for the log; left empty when not asked for
        SendUndo undo;
    };
    virtual Sent send(std::span<const Value> request, bool keep_plain) = 0;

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
    // A blank order-state record of the market (its own type).
    virtual RecordPtr new_order_record() const = 0;
    // The stocked record, or a new one.
    RecordPtr take_stock();
    // What revert() must forget besides the registries (under state_mutex()).
    virtual void forget_request(const SendUndo&) {}

    const BookLayout layout_;
    SeqCounter counter_;
    RecordMapPtr seq_data_, new_seq_data_, orderno_data_, match_data_, networkid_data_;

private:
    std::mutex stock_mu_;
    RecordPtr stock_;  // a blank new-order record, or null
};

}  // namespace varnex::order
