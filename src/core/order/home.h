// Domestic order messages and order state.
//
// HomeOrderBook (over the common OrderBook, core/order/book.h) is the message
// logic of the domestic order client: it numbers
// requests, builds the 29-field request body and frame, records every request
// in the order-state records, and applies order replies ("300"), fills ("301")
// and error answers ("200") to them. It does no input or output; the order
// client writes the frames it returns and hands it the frames it receives, on
// any thread (see record.h for the lock).
#pragma once

#include <array>
#include <mutex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/order/book.h"
#include "core/order/fieldops.h"
#include "core/order/record.h"
#include "core/order/vocabulary.h"

namespace varnex::order::home {

// ---- constants of the domestic order protocol --------------------------------
using namespace vocabulary;  // kinds, status texts and codes, request defaults

inline constexpr std::string_view FROZEN_CODE = "9948";

inline constexpr std::string_view ORDER_FUNCTION = "200";  // requests, and the server's error answers
inline constexpr std::string_view REPLY_FUNCTION = "300";
inline constexpr std::string_view FILL_FUNCTION = "301";

// ---- field indexes -------------------------------------------------------------
// The request (Send200), in wire order.
namespace req {
enum : std::size_t {
    exectype, orderno, productkind, brokerid, investoracno, subact, productid, bs, ordertype, price, orderqty,
    ordercondition, opencloseflag, ae, odrsrc, odrmedia, order_src, infor_src, device, flowgroup, tradedate, ip,
    id, oridata, signdata, note, op, aeflag, loginid, count
};
}
// The order-state record (DOrderReply).
namespace ord {
enum : std::size_t {
    brokerid, investoracno, networkid, ordertime, orderno, subact, productkind, productid, bs, ordertype, price,
    orderqty, nomatchqty, matchqty, delqty, ordercondition, opencloseflag, ae, odrsrc, odrmedia, order_src,
    tradedate, note, op, aeflag, loginid, mdate, orderstatus, statuscode, seq, rawstatus, count
};
}
// The fill record (DMatchReply).
namespace fil {
enum : std::size_t {
    brokerid, investoracno, networkid, matchtime, orderno, subact, productkind, productid, bs, matchprice,
    matchqty, matchseq, matchpricefoot1, matchpricefoot2, note, mdate, count
};
}
// The order reply message (Response300).
namespace rep {
enum : std::size_t {
    tradeseq, networkid, orinetworkid, exectype, ordertime, orderno, productkind, brokerid, investoracno, subact,
    productid, bs, ordertype, price, orderqty, ordercondition, opencloseflag, befsqty, leavesqty, statuscode,
    orderstatus, ordernoserialno, orderreplyserialno, ae, odrsrc, odrmedia, order_src, flowgroup, tradedate,
    acccountdate, note, op, aeflag, loginid, sourcecode, oriseq, count
};
}
// The fill message (Response301).
namespace mat {
enum : std::size_t {
    tradeseq, networkid, orinetworkid, exectype, matchtime, orderno, productkind, brokerid, investoracno, subact,
    productid, bs, matchprice, matchqty, opencloseflag, befsqty, leavesqty, cumqty, execid, ae, productid1, bs1,
    matchprice1, matchqty1, productid2, bs2, matchprice2, matchqty2, cuttype, flowgroup, tradedate, accountdate,
    count
};
}

// ---- records -------------------------------------------------------------------
const MarketSchemas& schemas();
using Records = MarketRecords<schemas, req::count, req::oridata, req::signdata>;
using Request = Records::Request;  // the 29 fields with their defaults

// ---- encodings -------------------------------------------------------------------
// Refuses (FieldValueError) a request whose fields' text forms hold the field
// separator 0x01 or the END byte 0x0A; the message names the field.
void check_request(const Request& r);
// The plain frame of a request with the signing id, the signed text and the
// signature masked, for log lines. Frames that are not requests come back unchanged.
std::string masked_request_frame(std::string_view plain_frame);

// The answer bodies of both markets are cut the same way (core/order/fieldops.h).
using order::BodyFields;
using order::split_body;

// ---- the order book ------------------------------------------------------------
using SendUndo = order::SendUndo;

// The domestic state rules over the common order book: requests of 29
// fields with function "200", replies "300", fills "301", error answers "200".
class HomeOrderBook final : public OrderBook {
public:
    HomeOrderBook();

    // One business frame (head 0x30) of the order server, applied: the body
    // restored when encode is "1" and decoded from CP950, then an order reply
    // ("300"), a fill ("301") or an error answer ("200") applied to the order
    // state. Throws for a frame that cannot be read (shorter than a header and
    // END byte, a reply or fill with missing fields); nothing changes then.
    Applied apply_frame(std::string_view frame) override;

    using OrderBook::send;
    Sent send(const Request& r, SendOptions options = {}) { return send(std::span<const Value>(r.f), options); }

    // An order reply, with the header's sequence field. Returns the order's record.
    RecordPtr apply_reply(const Record& reply, std::string_view header_seq);
    // A fill: the order's record and the new fill record, or nothing for a fill
    // whose execution id was handled before.
    std::optional<std::pair<RecordPtr, RecordPtr>> apply_fill(const Record& fill, std::string_view header_seq);
    // The request a reply names besides the header's number (its oriseq).
    static std::string also_answers(const Records::ReplyMessage& reply);

protected:
    RecordPtr new_order_record() const override;
    void mark_change(std::vector<Value>& w, std::span<const Value> request, Change kind) const override;
};

}  // namespace varnex::order::home
