/*
 * Keeps order-state records for foreign futures orders in step with the server's replies and
 * fills, and supplies the schemas, constants and copy tables this needs. Replies and fills take
 * the same path: find the record, edit a copy of its values by the state rules, commit the copy,
 * then file the record under its keys. The rule functions write only to the value vector they are
 * given, so the book decides when a result reaches the record. Since a fill may overtake a reply,
 * a known order's quantities are mostly merged by minimum and maximum, not simply overwritten by
 * the latest message.
 */
#include "core/order/abroad.h"

#include <stdexcept>

#include "core/order/fieldops.h"
#include "core/order/textops.h"
#include "core/wire/frame.h"

namespace varnex::order::abroad {

namespace {

// Module names for the schemas below: the three messages carry the first, the two records kept by
// the book carry the second.
const char* const kModuleIo = "varnex.trade.abroadorderio";
const char* const kModuleTicks = "varnex.trade.abroadticks";

using namespace order::fields;

// Shared zero for the clamps on the deleted quantity and for the tests of whether anything is
// filled or left.
const Num kZero = Num::integer(0);

// Writes the status text and its code in one step, so that no branch of the rules can change one
// and leave the other from an earlier state.
void set_status(std::vector<Value>& w, std::string_view text, std::string_view code) {
    w[ord::orderstatus] = Value::text(text);
    w[ord::statuscode] = Value::text(code);
}

// Lengthens the trail in rawstatus instead of replacing it: a record at "1" reads "12" after one
// reply and "122" after a fill that follows. Only mark_change starts the trail again.
void append_marker(std::vector<Value>& w, char marker) {
    std::string t = text_field(w, schemas().order, ord::rawstatus);
    t.push_back(marker);
    w[ord::rawstatus] = Value::text(std::move(t));
}

// Returns a string of its own, which the callers hand on to Value::text as the local time of the
// update.
std::string now_stamp() { return std::string(local_clock().stamp_text()); }

// On a tie the first argument is returned. The rules pass the record's own quantity first, so an
// equal figure from a message leaves it as it was.
Num smaller(Num a, Num b) { return b < a ? b : a; }



// The quantities of a new order's record, which start at zero, and its price base.
constexpr std::size_t kZeroed[] = {ord::pricebase, ord::matchqty, ord::nomatchqty, ord::delqty};

// Fields that a new order's record takes from its request as they are.
constexpr std::pair<std::size_t, std::size_t> kNewOrderCopies[] = {
    {ord::orderno, req::orderno},
    {ord::brokerid, req::brokerid},
    {ord::investoracno, req::investoracno},
    {ord::subact, req::subact},
    {ord::exchange, req::exchange},
    {ord::symbol, req::symbol},
    {ord::maturitymonthyear, req::maturitymonthyear},
    {ord::putorcall, req::putorcall},
    {ord::strikeprice, req::strikeprice},
    {ord::side1, req::side1},
    {ord::symbol2, req::symbol2},
    {ord::maturitymonthyear2, req::maturitymonthyear2},
    {ord::putorcall2, req::putorcall2},
    {ord::strikeprice2, req::strikeprice2},
    {ord::side2, req::side2},
    {ord::bs, req::bs},
    {ord::ordertype, req::ordertype},
    {ord::price, req::price},
    {ord::stopprice, req::stopprice},
    {ord::orderqty, req::orderqty},
    {ord::ordercondition, req::ordercondition},
    {ord::opencloseflag, req::opencloseflag},
    {ord::ae, req::ae},
    {ord::odrmedia, req::odrmedia},
    {ord::order_src, req::order_src},
    {ord::op, req::op},
    {ord::aeflag, req::aeflag},
    {ord::loginid, req::loginid},
    {ord::note, req::note},
};

// Fields that a record made from an order reply takes from it.
constexpr std::pair<std::size_t, std::size_t> kReplyCopies[] = {
    {ord::tradedate, rep::tradedate},
    {ord::orderno, rep::orderno},
    {ord::ordertime, rep::ordertime},
    {ord::brokerid, rep::brokerid},
    {ord::investoracno, rep::investoracno},
    {ord::subact, rep::subact},
    {ord::bs, rep::bs},
    {ord::productkind, rep::productkind},
    {ord::exchange, rep::exchange},
    {ord::symbol, rep::symbol},
    {ord::maturitymonthyear, rep::maturitymonthyear},
    {ord::putorcall, rep::putorcall},
    {ord::strikeprice, rep::strikeprice},
    {ord::side1, rep::side1},
    {ord::symbol2, rep::symbol2},
    {ord::maturitymonthyear2, rep::maturitymonthyear2},
    {ord::putorcall2, rep::putorcall2},
    {ord::strikeprice2, rep::strikeprice2},
    {ord::side2, rep::side2},
    {ord::price, rep::price},
    {ord::stopprice, rep::stopprice},
    {ord::orderqty, rep::orderqty},
    {ord::networkid, rep::networkid},
    {ord::opencloseflag, rep::opencloseflag},
    {ord::ordertype, rep::ordertype},
    {ord::ordercondition, rep::ordercondition},
    {ord::note, rep::note},
    {ord::pricebase, rep::pricebase},
    {ord::ae, rep::ae},
    {ord::odrsrc, rep::odrsrc},
    {ord::odrmedia, rep::odrmedia},
    {ord::order_src, rep::order_src},
    {ord::op, rep::op},
    {ord::aeflag, rep::aeflag},
    {ord::loginid, rep::loginid},
};

// Fields that a record made from a fill takes from it (the fill price stands for the price).
constexpr std::pair<std::size_t, std::size_t> kFillOrderCopies[] = {
    {ord::networkid, mat::networkid},
    {ord::orderno, mat::orderno},
    {ord::productkind, mat::productkind},
    {ord::brokerid, mat::brokerid},
    {ord::investoracno, mat::investoracno},
    {ord::subact, mat::subact},
    {ord::exchange, mat::exchange},
    {ord::symbol, mat::symbol},
    {ord::maturitymonthyear, mat::maturitymonthyear},
    {ord::putorcall, mat::putorcall},
    {ord::strikeprice, mat::strikeprice},
    {ord::side1, mat::side1},
    {ord::symbol2, mat::symbol2},
    {ord::maturitymonthyear2, mat::maturitymonthyear2},
    {ord::putorcall2, mat::putorcall2},
    {ord::strikeprice2, mat::strikeprice2},
    {ord::side2, mat::side2},
    {ord::bs, mat::bs},
    {ord::price, mat::matchprice},
    {ord::pricebase, mat::pricebase},
};

// The fill record's fields from the fill message.
constexpr std::pair<std::size_t, std::size_t> kFillCopies[] = {
    {fil::brokerid, mat::brokerid},
    {fil::investoracno, mat::investoracno},
    {fil::networkid, mat::networkid},
    {fil::matchtime, mat::matchtime},
    {fil::orderno, mat::orderno},
    {fil::subact, mat::subact},
    {fil::productkind, mat::productkind},
    {fil::exchange, mat::exchange},
    {fil::symbol, mat::symbol},
    {fil::maturitymonthyear, mat::maturitymonthyear},
    {fil::putorcall, mat::putorcall},
    {fil::strikeprice, mat::strikeprice},
    {fil::side1, mat::side1},
    {fil::symbol2, mat::symbol2},
    {fil::maturitymonthyear2, mat::maturitymonthyear2},
    {fil::putorcall2, mat::putorcall2},
    {fil::strikeprice2, mat::strikeprice2},
    {fil::side2, mat::side2},
    {fil::bs, mat::bs},
    {fil::matchprice, mat::matchprice},
    {fil::matchqty, mat::matchqty},
    {fil::matchseq, mat::execid},
    {fil::pricebase, mat::pricebase},
};

}  // namespace

// ---- constants -------------------------------------------------------------------

std::span<const Constant> constants() {
    // Built once on the first call and kept until the process ends, so the returned span stays
    // valid. A constant without a row here is not listed to callers.
    static const Constant table[] = {
        {"START", START},
        {"ORDERING", ORDERING},
        {"ORDERINGCANCEL", ORDERINGCANCEL},
        {"ORDERINGDEL", ORDERINGDEL},
        {"ORDERINGCHANGE", ORDERINGCHANGE},
        {"ORDERED", ORDERED},
        {"ORDEREDCANCEL", ORDEREDCANCEL},
        {"ORDEREDDEL", ORDEREDDEL},
        {"ORDEREDCHANGE", ORDEREDCHANGE},
        {"MATCHED", MATCHED},
        {"MATCHEDPART", MATCHEDPART},
        {"ORDERED_CODE", ORDERED_CODE},
        {"ORDEREDCANCEL_CODE", ORDEREDCANCEL_CODE},
        {"ORDEREDDEL_CODE", ORDEREDDEL_CODE},
        {"ORDEREDCHANGE_CODE", ORDEREDCHANGE_CODE},
        {"MATCHED_CODE", MATCHED_CODE},
        {"MATCHEDPART_CODE", MATCHEDPART_CODE},
        {"ERR1", ERR1},
        {"ERR1_CODE", ERR1_CODE},
        {"ERR3", ERR3},
        {"ERR3_CODE", ERR3_CODE},
        {"ERR2", ERR2},
        {"ERR2_CODE", ERR2_CODE},
        {"ERR5", ERR5},
        {"ERR5_CODE", ERR5_CODE},
        {"NEW_ORDER", NEW_ORDER},
        {"CANCEL_ORDER", CANCEL_ORDER},
        {"DELETE_ORDER", DELETE_ORDER},
        {"CHANGE_ORDER", CHANGE_ORDER},
        {"ERROR_REPLY", ERROR_REPLY},
        {"PART_MATCH", PART_MATCH},
        {"FULL_MATCH", FULL_MATCH},
        {"ODRSRC", ODRSRC},
        {"ODRMEDIA", ODRMEDIA},
        {"ORDER_SRC", ORDER_SRC},
        {"INFOR_SRC", INFOR_SRC},
    };
    return table;
}

// ---- schemas -------------------------------------------------------------------

const MarketSchemas& schemas() {
    // Built on first use, which lets other static objects such as the book's layout depend on it
    // whatever the order of initialisation. The rules use one index both for a value vector and
    // for its schema, so moving, adding or removing a column means keeping the req, ord, fil, rep
    // and mat indexes in line with it. In the two message schemas prices convert as Float, and
    // quantities and the price base as Int.
    static const MarketSchemas s{
        // The request (Send210).
        {kModuleIo,
         "Abroadorderio.Send210",
         "外期委託電文",
         {text("exectype"), text("orderno"), text("productkind"), text("brokerid"), text("investoracno"),
          text("subact"), text("exchange"), text("symbol"), text("maturitymonthyear"), text("putorcall"),
          text("strikeprice"), text("side1"), text("symbol2"), text("maturitymonthyear2"), text("putorcall2"),
          text("strikeprice2"), text("side2"), text("bs"), text("ordertype"), zero("price"), zero("stopprice"),
          zero("orderqty"), text("ordercondition"), text("opencloseflag"), text("ae"), text("odrsrc", "s"),
          text("odrmedia", ""), text("order_src", "A"), text("infor_src", "999"), text("device"), text("pricebase"),
          text("tradedate"), text("ip"), text("id", "N"), text("oridata"), text("signdata"), text("note"),
          text("op"), text("aeflag", "0"), text("loginid")}},
        // The order-state record.
        {kModuleTicks,
         "FOrderReply",
         "外期委託回報: 一筆委託的狀態，隨回報、成交與錯誤回覆就地更新",
         {text("brokerid"), text("investoracno"), text("networkid"), text("ordertime"), text("orderno"),
          text("subact"), text("productkind"), text("exchange"), text("symbol"), text("maturitymonthyear"),
          text("putorcall"), text("strikeprice"), text("symbol2"), text("maturitymonthyear2"), text("putorcall2"),
          text("strikeprice2"), text("side1"), text("side2"), text("bs"), text("ordertype"), zero("price"),
          zero("stopprice"), zero("orderqty"), zero("nomatchqty"), zero("matchqty"), zero("delqty"),
          zero("pricebase"), text("ordercondition"), text("opencloseflag"), text("ae"), text("odrsrc"),
          text("odrmedia"), text("order_src"), text("tradedate"), text("note"), text("op"), text("aeflag"),
          text("loginid"), text("mdate"), text("orderstatus"), text("statuscode"), text("seq"), text("rawstatus")}},
        // The fill record.
        {kModuleTicks,
         "FMatchReply",
         "外期成交回報",
         {text("brokerid"), text("investoracno"), text("networkid"), text("matchtime"), text("orderno"),
          text("subact"), text("productkind"), text("exchange"), text("symbol"), text("maturitymonthyear"),
          text("putorcall"), text("strikeprice"), text("symbol2"), text("maturitymonthyear2"), text("putorcall2"),
          text("strikeprice2"), text("side1"), text("side2"), text("bs"), zero("matchprice"), zero("matchqty"),
          text("matchseq"), zero("pricebase"), text("note"), text("mdate")}},
        // The order reply message.
        {kModuleIo,
         "Abroadorderio.Response310",
         "回報資料",
         {text("tradeseq"), text("networkid"), text("exectype"), text("ordertime"), text("orderno"),
          text("productkind"), text("brokerid"), text("investoracno"), text("subact"), text("exchange"),
          text("symbol"), text("maturitymonthyear"), text("putorcall"), text("strikeprice"), text("side1"),
          text("symbol2"), text("maturitymonthyear2"), text("putorcall2"), text("strikeprice2"), text("side2"),
          text("bs"), text("ordertype"), conv("price", Conv::Float), conv("stopprice", Conv::Float),
          conv("orderqty", Conv::Int), text("ordercondition"), text("opencloseflag"), conv("befsqty", Conv::Int),
          conv("leavesqty", Conv::Int), conv("cumqty", Conv::Int), text("statuscode"), text("orderstatus"),
          text("ae"), text("odrsrc"), text("odrmedia"), text("order_src"), text("tradedate"),
          conv("pricebase", Conv::Int), text("note"), text("op"), text("aeflag"), text("loginid")}},
        // The fill message.
        {kModuleIo,
         "Abroadorderio.Response311",
         "成回",
         {text("tradeseq"), text("networkid"), text("exectype"), text("matchtime"), text("orderno"),
          text("productkind"), text("brokerid"), text("investoracno"), text("subact"), text("exchange"),
          text("symbol"), text("maturitymonthyear"), text("putorcall"), text("strikeprice"), text("side1"),
          text("symbol2"), text("maturitymonthyear2"), text("putorcall2"), text("strikeprice2"), text("side2"),
          text("bs"), text("opencloseflag"), conv("matchprice", Conv::Float), conv("matchqty", Conv::Int),
          conv("befsqty", Conv::Int), conv("leavesqty", Conv::Int), conv("cumqty", Conv::Int), text("ae"),
          text("exectranstype"), text("execid"), text("ordexecid"), text("tradedate"), conv("pricebase", Conv::Int)}},
    };
    return s;
}

// ---- encodings -------------------------------------------------------------------

std::string masked_request_frame(std::string_view plain) {
    // The foreign request's id is only the marker "New" of a signed request, no identity.
    return mask_request_frame(plain, SecretFields{ORDER_FUNCTION, SecretFields::kNone, req::oridata, req::signdata});
}

// Combines two yes-or-no questions into four codes. No second symbol (none or empty) gives "1" for
// futures and "2" otherwise; a second symbol gives "3" or "4" the same way. Only the first leg's
// putorcall is looked at, so a two-leg order whose first leg is not "F" is "4" whatever the second
// leg is.
std::string_view product_kind(const Value& symbol2, const Value& putorcall) {
    const bool one_leg = symbol2.is_none() || symbol2.is("");
    const bool futures = putorcall.is("F");
    if (one_leg) return futures ? "1" : "2";
    return futures ? "3" : "4";
}

// ---- the state rules ---------------------------------------------------------------

void reply_rules(std::vector<Value>& w, const Record& q, bool known, std::string_view header_seq) {
    // The message and the record number their columns differently, so each value vector has to be
    // read with its own schema.
    const Schema& qs = q.schema();
    const Schema& os = schemas().order;
    const std::vector<Value>& qv = q.values();
    const std::string_view ex = code_of(qv[rep::exectype]);
    const bool reject = ex == ERROR_REPLY;
    // Both helpers read at the moment of the call. wnum therefore sees whatever has been written
    // to w so far, which the quantity steps and the status tests below depend on.
    auto qnum = [&](std::size_t i) { return num_field(qv, qs, i); };
    auto wnum = [&](std::size_t i) { return num_field(w, os, i); };

    // The order number, trade date and order time are taken from a rejection too, but its
    // quantities and price terms are not: a refused request changed nothing about the order.
    if (known) {
        w[ord::orderno] = qv[rep::orderno];
        w[ord::tradedate] = qv[rep::tradedate];
        w[ord::ordertime] = qv[rep::ordertime];
        if (!reject) {
            const Num leaves = qnum(rep::leavesqty);
            // A new order's record starts with nomatchqty at zero, so a minimum would hold it
            // there; the acknowledgement's figure is taken as it is. Later replies may only lower
            // it. With 6 lots working and 4 filled, a late reply saying 10 working and 0 filled
            // leaves 6 and 4.
            const Num nomatch = ex == NEW_ORDER ? leaves : smaller(wnum(ord::nomatchqty), leaves);
            const Num match = max(wnum(ord::matchqty), qnum(rep::cumqty));
            // What neither works nor is filled counts as deleted. orderqty keeps the original
            // size, so a reduction shows up here: 10 ordered, 6 still working and 0 filled gives
            // 4. The locals are used because w still holds the old quantities at this point.
            const Num del = wnum(ord::orderqty) - nomatch - match;
            w[ord::nomatchqty] = Value::number(nomatch);
            w[ord::matchqty] = Value::number(match);
            // Working and filled figures can come from different messages and add up to more than
            // the order. With 5 ordered, 2 already filled and an acknowledgement that says 5
            // working, the difference is -2 and is stored as 0.
            w[ord::delqty] = Value::number(del < kZero ? kZero : del);
            // Only the answer to a change brings new price terms; other replies leave those of the
            // record alone.
            if (ex == CHANGE_ORDER) {
                w[ord::price] = qv[rep::price];
                w[ord::opencloseflag] = qv[rep::opencloseflag];
                w[ord::stopprice] = qv[rep::stopprice];
                w[ord::ordertype] = qv[rep::ordertype];
                w[ord::ordercondition] = qv[rep::ordercondition];
            }
        }
        // Stored as the header carried it. The book's lookups use a stripped copy, so this field
        // is not the key to search by.
        w[ord::seq] = Value::text(header_seq);
        w[ord::mdate] = Value::text(now_stamp());
        w[ord::networkid] = qv[rep::networkid];
        w[ord::pricebase] = qv[rep::pricebase];
    } else {
        // With no earlier state to merge, the reply is the whole source. A rejection still fills
        // in the identity and terms of the order but leaves the three running quantities at what
        // the record already had.
        for (const auto& [to, from] : kReplyCopies) w[to] = qv[from];
        w[ord::seq] = Value::text(header_seq);
        w[ord::mdate] = Value::text(now_stamp());
        if (!reject) {
            w[ord::nomatchqty] = qv[rep::leavesqty];
            w[ord::matchqty] = qv[rep::cumqty];
            // The same remainder as for a known order, here from one message alone: 10 ordered, 6
            // working and 3 filled gives 1 deleted.
            w[ord::delqty] = Value::number(qnum(rep::orderqty) - qnum(rep::leavesqty) - qnum(rep::cumqty));
        }
    }

    // Status. A known order takes the finished state of its request; a record
    // met for the first time shows what its quantities say.
    auto filled = [&] { return wnum(ord::matchqty) > kZero; };
    // Compares the order's size with the filled lots only, so deleted lots still count as left: 10
    // ordered, 4 filled and 6 deleted is true.
    auto lots_left = [&] { return wnum(ord::orderqty) - wnum(ord::matchqty) > kZero; };
    if (ex == NEW_ORDER) {
        set_status(w, ORDERED, ORDERED_CODE);
    } else if (ex == CANCEL_ORDER || ex == DELETE_ORDER) {
        // A known order shows its cancel or reduction as done even when part of it is filled. A
        // record made from this reply shows its fills first: 4 of 10 filled gives MATCHEDPART, 10
        // of 10 gives MATCHED, and with no fill the cancel or reduction shows.
        if (known || !filled())
            ex == CANCEL_ORDER ? set_status(w, ORDEREDCANCEL, ORDEREDCANCEL_CODE)
                               : set_status(w, ORDEREDDEL, ORDEREDDEL_CODE);
        else if (lots_left())
            set_status(w, MATCHEDPART, MATCHEDPART_CODE);
        else
            set_status(w, MATCHED, MATCHED_CODE);
    } else if (ex == CHANGE_ORDER) {
        // The same preference for fills applies to a first-met record, but only while lots are
        // left: 4 of 10 filled shows a partial match.
        if (!known && filled() && lots_left())
            set_status(w, MATCHEDPART, MATCHEDPART_CODE);
        else
            set_status(w, ORDEREDCHANGE, ORDEREDCHANGE_CODE);
    } else if (reject) {
        // A rejection has no state of its own here, so the server's text and code are passed
        // through. apply_reply runs the restore of a pending change after this, on values that
        // already hold them.
        w[ord::orderstatus] = qv[rep::orderstatus];
        w[ord::statuscode] = qv[rep::statuscode];
    }
    // Added for every reply, rejections and unrecognised types included, so the trail grows even
    // where no branch above set a status.
    append_marker(w, '2');
}

void fill_rules(std::vector<Value>& w, const Record& f, bool known, std::string_view header_seq) {
    // As in reply_rules, the message is read with its own schema and the record with the order
    // schema.
    const Schema& fs = f.schema();
    const Schema& os = schemas().order;
    const std::vector<Value>& fv = f.values();
    const std::string_view ex = code_of(fv[mat::exectype]);
    const bool reject = ex == ERROR_REPLY;
    auto fnum = [&](std::size_t i) { return num_field(fv, fs, i); };
    auto wnum = [&](std::size_t i) { return num_field(w, os, i); };

    if (known) {
        w[ord::orderno] = fv[mat::orderno];
        w[ord::tradedate] = fv[mat::tradedate];
        // A fill only supplies a number where the record has none, whereas a reply always
        // overwrites it. The record thus keeps the number of its latest reply.
        if (!w[ord::seq].truthy()) w[ord::seq] = Value::text(header_seq);
        w[ord::mdate] = Value::text(now_stamp());
        w[ord::networkid] = fv[mat::networkid];
        if (!reject) {
            // Fills may arrive out of order, and the minimum and maximum make the result
            // independent of that. On an order of 10, if the fill reporting 8 filled and 2 working
            // comes before the one reporting 3 and 7, the later arrival still leaves 8 and 2.
            const Num nomatch = smaller(wnum(ord::nomatchqty), fnum(mat::leavesqty));
            const Num match = max(wnum(ord::matchqty), fnum(mat::cumqty));
            // Again the remainder of the original size, worked out from the merged figures before
            // they are stored, and kept from going below zero two steps further on.
            const Num del = wnum(ord::orderqty) - nomatch - match;
            w[ord::nomatchqty] = Value::number(nomatch);
            w[ord::matchqty] = Value::number(match);
            w[ord::delqty] = Value::number(del < kZero ? kZero : del);
        }
        w[ord::pricebase] = fv[mat::pricebase];
    } else {
        // The copy list has no order quantity, because a fill message carries none; it is put
        // together below unless the fill is a rejection.
        for (const auto& [to, from] : kFillOrderCopies) w[to] = fv[from];
        w[ord::seq] = Value::text(header_seq);
        w[ord::mdate] = Value::text(now_stamp());
        if (!reject) {
            // Nothing is known of the order but what the fill says: what still
            // works and what is filled make up the order.
            const Num leaves = fnum(mat::leavesqty), cum = fnum(mat::cumqty);
            w[ord::nomatchqty] = Value::number(leaves);
            w[ord::matchqty] = Value::number(cum);
            // With 6 lots working and 4 filled the order counts as 10. The status test below reads
            // this value back, so it has to be set first.
            w[ord::orderqty] = Value::number(leaves + cum);
            // Lots deleted before this fill cannot be told from the message, so the count starts
            // at zero.
            w[ord::delqty] = Value::integer(0);
        }
    }
    if (ex == FULL_MATCH || ex == PART_MATCH) {
        // Only what is left decides: a "full" fill with lots still working is partial.
        if (wnum(ord::orderqty) - wnum(ord::matchqty) > kZero)
            set_status(w, MATCHEDPART, MATCHEDPART_CODE);
        else
            set_status(w, MATCHED, MATCHED_CODE);
    }
    // Added whatever the type of fill, also when the status was left unchanged.
    append_marker(w, '2');
}

// Starts from the values of a blank record, so a column the fill message has no source for, such
// as note, keeps its default. mdate is the local time of processing, while matchtime comes from
// the message, and matchseq is filled from the execid that apply_fill uses to recognise repeats.
std::vector<Value> fill_record_values(const Record& f) {
    Records::FillRecord blank;
    std::vector<Value> m = blank.values();
    const std::vector<Value>& fv = f.values();
    for (const auto& [to, from] : kFillCopies) m[to] = fv[from];
    m[fil::mdate] = Value::text(now_stamp());
    return m;
}

// ---- the order book ------------------------------------------------------------

namespace {
// Built on the first call, after schemas() has been built by the same call. The two tables it is
// given are constants with static storage, so they outlast it.
const BookLayout& abroad_layout() {
    static const BookLayout layout = BookLayout::of(schemas(), ORDER_FUNCTION, kZeroed, kNewOrderCopies);
    return layout;
}
}  // namespace

// Every book shares the one static layout, which lives on after the constructor returns.
AbroadOrderBook::AbroadOrderBook() : OrderBook(abroad_layout()) {}

// Makes a fresh record of this market's own type on each call, under shared ownership, since the
// book's indexes and its callers hold the same record.
RecordPtr AbroadOrderBook::new_order_record() const { return std::make_shared<Records::OrderRecord>(); }

// productkind is missing from the list of copied request fields because it is worked out here; a
// value the request carries in that field is not used.
void AbroadOrderBook::fill_own_fields(Record& w, std::span<const Value> r) const {
    // The record's own rule: one leg or two, and the first leg futures or not.
    w.set_text(ord::productkind, product_kind(r[req::symbol2], r[req::putorcall]));
}

// Runs when a change is requested, before any answer, and so pairs the "in progress" text with the
// code of the finished state. Quantities stay untouched until a reply or fill reports them. A
// trail of "12" becomes "1" for a cancel or price change and "12" again once answered, while a
// reduction leaves "12", which the answer makes "122".
void AbroadOrderBook::mark_change(std::vector<Value>& w, std::span<const Value> r, Change kind) const {
    // A reduction keeps the order's trail: only the markers "1" and "2" exist here.
    if (kind == Change::Cancel) {
        w[ord::rawstatus] = Value::text("1");
        set_status(w, ORDERINGCANCEL, ORDEREDCANCEL_CODE);
    } else if (kind == Change::Price) {
        w[ord::rawstatus] = Value::text("1");
        // The new terms go into the record before the server has agreed to them. That is why
        // apply_reply has to call restore when the change is rejected.
        w[ord::ordertype] = r[req::ordertype];
        w[ord::ordercondition] = r[req::ordercondition];
        w[ord::price] = r[req::price];
        set_status(w, ORDERINGCHANGE, ORDEREDCHANGE_CODE);
    } else {
        set_status(w, ORDERINGDEL, ORDEREDDEL_CODE);
    }
    // Taken for all kinds of change, so the note is that of the latest request.
    w[ord::note] = r[req::note];
}

// Runs after the commit and while the caller still holds its guard. A known record that was not
// found by its request number needs nothing here and keeps the places it has.
void AbroadOrderBook::register_order(const Found& got, const RecordPtr& other, const std::string& seq,
                                     const std::string& orderno, const std::string& network) {
    if (!got.known) {
        // A record made for an order met for the first time; its network id
        // names it from now on.
        file_new(got.rec, seq, {}, orderno);
        // An empty network id is not filed, or unrelated orders without one would share a single
        // entry.
        if (!network.empty()) networkid_data_->put(network, got.rec);
    } else if (got.by_seq) {
        // Found by its request number: found again by its order number and
        // network id whatever later frames carry. Another record of this very
        // order (join_same_order) gives its places up to it.
        if (other) adopt(got.rec, other, orderno);
        // The request number is left empty because the record was just found by it; only the other
        // two keys may be new.
        file_new(got.rec, {}, network, orderno);
    }
}

// Works on a copy of the record's values and commits it once at the end, so the steps between
// never leave the record half updated.
RecordPtr AbroadOrderBook::apply_reply(const Record& q, std::string_view header_seq) {
    const std::vector<Value>& qv = q.values();
    const std::string orderno = key_of(qv[rep::orderno]);
    const std::string network = key_of(qv[rep::networkid]);
    // The number as sent: the header pads it with blanks.
    const std::string seq(strip(header_seq));

    // Held to the end of the method, so that lookup, rules, commit and filing belong to one
    // answer.
    const auto g = lock_answer(seq);
    const Found got = find_order(seq, orderno, Lookup::SeqFirst);
    Record& rec = *got.rec;
    std::vector<Value> w = rec.values();
    // Comes before the rules so that they start from whatever joining leaves in w. The other
    // record is needed again in register_order.
    const RecordPtr other = join_same_order(got, orderno, w);
    reply_rules(w, q, got.known, header_seq);
    // Must follow reply_rules, which has already put the rejection's status into w, and precede
    // the commit, so that restored values reach the record with it. A record first met through
    // this reply has no change of ours pending and skips both branches.
    if (got.known && code_of(qv[rep::exectype]) == ERROR_REPLY)
        changes_.restore(w, rec, seq);
    else if (got.known)
        changes_.forget(seq, rec);  // the change was answered
    // w is moved away here; later steps have to read the record instead.
    commit(rec, std::move(w));

    register_order(got, other, seq, orderno, network);
    return got.rec;
}

// Returns the order's record with the new fill, or nothing when the fill was handled before.
// Pending changes are left alone, since a fill does not answer a request.
std::optional<std::pair<RecordPtr, RecordPtr>> AbroadOrderBook::apply_fill(const Record& f,
                                                                            std::string_view header_seq) {
    const std::vector<Value>& fv = f.values();
    const std::string execid = key_of(fv[mat::execid]);
    const std::string orderno = key_of(fv[mat::orderno]);
    const std::string network = key_of(fv[mat::networkid]);
    const std::string seq(strip(header_seq));

    const auto g = lock_answer(seq);
    // Checked under the guard and before anything is written. A repeated execid therefore adds no
    // second marker to the trail and no second fill record.
    if (match_data_->contains(execid)) return std::nullopt;
    auto fill = std::make_shared<Records::FillRecord>();
    fill->assign(fill_record_values(f));

    // By its order number first; a fill that overtook its order's
    // acknowledgement finds the request's record by its request number.
    const Found got = find_order(seq, orderno, Lookup::OrdernoFirst);
    // A copy again: the record itself changes only at the commit.
    std::vector<Value> w = got.rec->values();
    const RecordPtr other = join_same_order(got, orderno, w);
    fill_rules(w, f, got.known, header_seq);
    commit(*got.rec, std::move(w));

    register_order(got, other, seq, orderno, network);
    // Handled only now that it has been applied.
    match_data_->put(execid, fill);
    // fill is moved only here, after match_data_ has been given it; the other way round an empty
    // pointer would be filed.
    return std::make_pair(got.rec, std::move(fill));
}

// The three function codes are told apart by position alone: reply, fill, answer. The message
// types named in the template arguments are the ones apply_reply and apply_fill read through the
// rep and mat indexes, so they have to change together.
AbroadOrderBook::Applied AbroadOrderBook::apply_frame(std::string_view frame) {
    return apply_business_frame<AbroadOrderBook, Records::ReplyMessage, Records::FillMessage>(
        *this, read_business_frame(frame), {REPLY_FUNCTION, FILL_FUNCTION, ANSWER_FUNCTION});
}

}  // namespace varnex::order::abroad
