// Foreign order messages and order state.
//
// AbroadOrderBook is the message logic of the foreign order client: it numbers
// requests, builds the 40-field request body and frame ("210"), records every
// request in the order-state records, and applies order replies ("310"), fills
// ("311") and error answers ("200") to them. It does no input or output; the
// order client writes the frames it returns and hands it the frames it
// receives, on any thread (see record.h for the lock).
//
// The foreign rules differ from the domestic ones: quantities follow the
// server's working and filled figures (smaller working, larger filled), the
// trail has only the markers "1" (request sent) and "2" (reply or fill
// applied), a reduction is marked "0001" from the moment it is sent, and
// replies are matched by the header's request number, not by a field of the
// reply. The state rules are the functions reply_rules() and fill_rules(); the
// registries, numbering, undo and reload around them are the common order
// book's (core/order/book.h), of which AbroadOrderBook is the foreign kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/order/book.h"
#include "core/order/record.h"
#include "core/order/fieldops.h"
#include "core/order/vocabulary.h"

namespace varnex::order::abroad {

// ---- constants of the foreign order protocol ---------------------------------
using namespace vocabulary;  // kinds, status texts and codes, request defaults

inline constexpr std::string_view ERR1 = "委託傳送失敗";
inline constexpr std::string_view ERR1_CODE = "ERR1";
inline constexpr std::string_view ERR3 = "驗章失敗";
inline constexpr std::string_view ERR3_CODE = "ERR3";
inline constexpr std::string_view ERR2 = "尚未開盤,委託傳送失敗";
inline constexpr std::string_view ERR2_CODE = "ERR2";
inline constexpr std::string_view ERR5 = "已收盤,委託傳送失敗";
inline constexpr std::string_view ERR5_CODE = "ERR5";

// The public constant table, in its order (name, value).
struct Constant {
    const char* name;
    std::string_view value;
};
std::span<const Constant> constants();

inline constexpr std::string_view ORDER_FUNCTION = "210";
inline constexpr std::string_view REPLY_FUNCTION = "310";
inline constexpr std::string_view FILL_FUNCTION = "311";
inline constexpr std::string_view ANSWER_FUNCTION = "200";  // the server's answers with a return code


// ---- field indexes -------------------------------------------------------------
// The request (Send210), in wire order.
namespace req {
enum : std::size_t {
    exectype, orderno, productkind, brokerid, investoracno, subact, exchange, symbol, maturitymonthyear, putorcall,
    strikeprice, side1, symbol2, maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price,
    stopprice, orderqty, ordercondition, opencloseflag, ae, odrsrc, odrmedia, order_src, infor_src, device,
    pricebase, tradedate, ip, id, oridata, signdata, note, op, aeflag, loginid, count
};
}
// The order-state record (FOrderReply).
namespace ord {
enum : std::size_t {
    brokerid, investoracno, networkid, ordertime, orderno, subact, productkind, exchange, symbol,
    maturitymonthyear, putorcall, strikeprice, symbol2, maturitymonthyear2, putorcall2, strikeprice2, side1,
    side2, bs, ordertype, price, stopprice, orderqty, nomatchqty, matchqty, delqty, pricebase, ordercondition,
    opencloseflag, ae, odrsrc, odrmedia, order_src, tradedate, note, op, aeflag, loginid, mdate, orderstatus,
    statuscode, seq, rawstatus, count
};
}
// The fill record (FMatchReply).
namespace fil {
enum : std::size_t {
    brokerid, investoracno, networkid, matchtime, orderno, subact, productkind, exchange, symbol,
    maturitymonthyear, putorcall, strikeprice, symbol2, maturitymonthyear2, putorcall2, strikeprice2, side1,
    side2, bs, matchprice, matchqty, matchseq, pricebase, note, mdate, count
};
}
// The order reply message (Response310).
namespace rep {
enum : std::size_t {
    tradeseq, networkid, exectype, ordertime, orderno, productkind, brokerid, investoracno, subact, exchange,
    symbol, maturitymonthyear, putorcall, strikeprice, side1, symbol2, maturitymonthyear2, putorcall2,
    strikeprice2, side2, bs, ordertype, price, stopprice, orderqty, ordercondition, opencloseflag, befsqty,
    leavesqty, cumqty, statuscode, orderstatus, ae, odrsrc, odrmedia, order_src, tradedate, pricebase, note, op,
    aeflag, loginid, count
};
}
// The fill message (Response311).
namespace mat {
enum : std::size_t {
    tradeseq, networkid, exectype, matchtime, orderno, productkind, brokerid, investoracno, subact, exchange,
    symbol, maturitymonthyear, putorcall, strikeprice, side1, symbol2, maturitymonthyear2, putorcall2,
    strikeprice2, side2, bs, opencloseflag, matchprice, matchqty, befsqty, leavesqty, cumqty, ae, exectranstype,
    execid, ordexecid, tradedate, pricebase, count
};
}

// ---- records -------------------------------------------------------------------
const MarketSchemas& schemas();
using Records = MarketRecords<schemas, req::count, req::oridata, req::signdata>;
using Request = Records::Request;  // the 40 fields with their defaults

// ---- encodings -------------------------------------------------------------------
// The plain frame of a request with the signed text and the signature
// masked, for log lines.
std::string masked_request_frame(std::string_view plain_frame);

// Product kind of a new order: one leg or two (symbol2 empty or not), futures
// or option (the first leg's putorcall "F" or not): "1" to "4".
std::string_view product_kind(const Value& symbol2, const Value& putorcall);

// ---- the state rules ---------------------------------------------------------------
// Each rule works on a copy of the record's values (`w`) and reads the message
// (`q`); the book commits the copy only when the whole rule went through.

// An order reply applied to a record; `known` says whether the record existed
// before this reply (a new record is filled from the reply first).
void reply_rules(std::vector<Value>& w, const Record& q, bool known, std::string_view header_seq);
// A fill applied to a record (`known` as above). A new record takes the
// fill's working and filled quantities, their sum as the ordered quantity.
void fill_rules(std::vector<Value>& w, const Record& f, bool known, std::string_view header_seq);
// The fill record of a fill message.
std::vector<Value> fill_record_values(const Record& f);

// ---- the order book ------------------------------------------------------------
class AbroadOrderBook final : public OrderBook {
public:
    AbroadOrderBook();

    using OrderBook::send;
    Sent send(const Request& r, SendOptions options = {}) { return send(std::span<const Value>(r.f), options); }

    // An order reply with the header's request number as received. Returns the order's record.
    RecordPtr apply_reply(const Record& reply, std::string_view header_seq);
    // A fill: the order's record and the new fill record, or nothing for a fill
    // whose execution id was handled before.
    std::optional<std::pair<RecordPtr, RecordPtr>> apply_fill(const Record& fill, std::string_view header_seq);
    // One business frame (head 0x30) of the order server: the body restored
    // when encode is "1", decoded from CP950, and applied by its function.
    // Throws for a frame that cannot be read; nothing changes then.
    Applied apply_frame(std::string_view frame) override;

protected:
    RecordPtr new_order_record() const override;
    void fill_own_fields(Record& rec, std::span<const Value> request) const override;
    void mark_change(std::vector<Value>& w, std::span<const Value> request, Change kind) const override;

private:
    // Files a record that a reply or fill found or made (see apply_reply).
    void register_order(const Found& got, const RecordPtr& other, const std::string& seq,
                        const std::string& orderno, const std::string& network);
};

}  // namespace varnex::order::abroad
