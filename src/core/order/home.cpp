/*
 * Keeps the order records of one market in step with requests, order replies and fills. Static
 * tables say which message field goes to which record field, and the schemas fix the positions
 * they refer to. apply_reply and apply_fill follow one path: lock, find the record, work on a copy
 * of its values, commit the copy, then update the indexes. The two meet in the rawstatus trail, a
 * string of one-character markers that tells whether a fill or a change arrived before the
 * acknowledgement and so decides which status a later message may set.
 */
#include "core/order/home.h"

#include <charconv>
#include <ctime>

#include "core/order/textops.h"
#include "core/util/cp950.h"
#include "core/util/rotation.h"
#include "core/wire/frame.h"

namespace varnex::order::home {

namespace {

const char* const kModuleIo = "varnex.trade.homeorderio";
const char* const kModuleTicks = "varnex.trade.hometicks";

using namespace order::fields;

// ---- reading fields ------------------------------------------------------------

Num num(const std::vector<Value>& values, const Schema& s, std::size_t i) { return num_field(values, s, i); }
const std::string& need_text(const std::vector<Value>& values, const Schema& s, std::size_t i) {
    return text_field(values, s, i);
}

// The markers are case-sensitive. '1' is a request under way, '2' an acknowledgement, '3' a
// cancel, reduce or change reply, '4' a fill message and '5' an error reply. 'e' follows a '4' on
// a known order not yet acknowledged; 'E' follows a '3' in the same case, or the '4' of a record
// made from a fill.
bool has(const std::string& trail, char marker) { return trail.find(marker) != std::string::npos; }

void set_status(std::vector<Value>& w, std::string_view text, std::string_view code) {
    w[ord::orderstatus] = Value::text(text);
    w[ord::statuscode] = Value::text(code);
}

// Returns a copy, because the clock's buffer is rewritten in place when the second changes.
std::string now_stamp() { return std::string(local_clock().stamp_text()); }

// The request fields a new order's record takes as they are.
constexpr std::pair<std::size_t, std::size_t> kNewOrderCopies[] = {
    {ord::orderno, req::orderno},     {ord::productkind, req::productkind}, {ord::brokerid, req::brokerid},
    {ord::investoracno, req::investoracno}, {ord::subact, req::subact},   {ord::productid, req::productid},
    {ord::bs, req::bs},               {ord::ordertype, req::ordertype},     {ord::price, req::price},
    {ord::orderqty, req::orderqty},   {ord::ordercondition, req::ordercondition},
    {ord::opencloseflag, req::opencloseflag}, {ord::ae, req::ae},           {ord::odrmedia, req::odrmedia},
    {ord::order_src, req::order_src}, {ord::op, req::op},                   {ord::aeflag, req::aeflag},
    {ord::loginid, req::loginid},     {ord::note, req::note}};

// The quantities of a new order's record, which start at zero.
constexpr std::size_t kZeroed[] = {ord::matchqty, ord::nomatchqty, ord::delqty};

const Num kZero = Num::integer(0);

// Fields that every order reply refreshes (and the open/close flag, stripped).
constexpr std::pair<std::size_t, std::size_t> kReplyRefreshes[] = {
    {ord::orderno, rep::orderno},     {ord::ordertime, rep::ordertime}, {ord::networkid, rep::networkid},
    {ord::ordertype, rep::ordertype}, {ord::ordercondition, rep::ordercondition},
    {ord::orderqty, rep::orderqty},   {ord::price, rep::price},         {ord::ae, rep::ae},
    {ord::odrsrc, rep::odrsrc},       {ord::odrmedia, rep::odrmedia},   {ord::order_src, rep::order_src},
    {ord::tradedate, rep::tradedate}, {ord::op, rep::op},               {ord::aeflag, rep::aeflag},
    {ord::loginid, rep::loginid}};

// Fields that a record made from an order reply takes from it besides those.
constexpr std::pair<std::size_t, std::size_t> kReplyNewCopies[] = {
    {ord::productkind, rep::productkind}, {ord::brokerid, rep::brokerid}, {ord::investoracno, rep::investoracno},
    {ord::subact, rep::subact},           {ord::productid, rep::productid}, {ord::bs, rep::bs}};

// Fields that a record made from a fill takes from it (the fill price stands for the price).
constexpr std::pair<std::size_t, std::size_t> kFillOrderCopies[] = {
    {ord::networkid, mat::networkid}, {ord::orderno, mat::orderno},       {ord::productkind, mat::productkind},
    {ord::brokerid, mat::brokerid},   {ord::investoracno, mat::investoracno}, {ord::subact, mat::subact},
    {ord::productid, mat::productid}, {ord::bs, mat::bs},                 {ord::price, mat::matchprice}};

// The fill record's fields from the fill message.
constexpr std::pair<std::size_t, std::size_t> kFillCopies[] = {
    {fil::brokerid, mat::brokerid},         {fil::investoracno, mat::investoracno},
    {fil::networkid, mat::networkid},       {fil::matchtime, mat::matchtime},
    {fil::orderno, mat::orderno},           {fil::subact, mat::subact},
    {fil::productkind, mat::productkind},   {fil::productid, mat::productid},
    {fil::bs, mat::bs},                     {fil::matchprice, mat::matchprice},
    {fil::matchqty, mat::matchqty},         {fil::matchseq, mat::execid},
    {fil::matchpricefoot1, mat::matchprice1}, {fil::matchpricefoot2, mat::matchprice2}};



}  // namespace

// ---- schemas -------------------------------------------------------------------

const MarketSchemas& schemas() {
    // Built once, on first use, and shared from then on. The lists are positional: the ord, req,
    // rep, mat and fil indexes address values by their place here, and a request body is written
    // in this order, so moving or inserting a field means changing the index constants with it.
    static const MarketSchemas s{
        // The request (Send200).
        {kModuleIo,
         "Homeorderio.Send200",
         "委託電文",
         {text("exectype"), text("orderno"), text("productkind"), text("brokerid"), text("investoracno"),
          text("subact"), text("productid"), text("bs"), text("ordertype"), zero("price"), zero("orderqty"),
          text("ordercondition"), text("opencloseflag"), text("ae"), text("odrsrc", "s"), text("odrmedia", ""),
          text("order_src", "A"), text("infor_src", "999"), text("device"), text("flowgroup"), text("tradedate"),
          text("ip"), text("id", "N"), text("oridata"), text("signdata"), text("note"), text("op"),
          text("aeflag", "0"), text("loginid")}},
        // The order-state record.
        {kModuleTicks,
         "DOrderReply",
         "內期委託回報: 一筆委託的狀態，隨回報、成交與錯誤回覆就地更新",
         {text("brokerid"), text("investoracno"), text("networkid"), text("ordertime"), text("orderno"),
          text("subact"), text("productkind"), text("productid"), text("bs"), text("ordertype"), text("price"),
          zero("orderqty"), zero("nomatchqty"), zero("matchqty"), zero("delqty"), text("ordercondition"),
          text("opencloseflag"), text("ae"), text("odrsrc"), text("odrmedia"), text("order_src"), text("tradedate"),
          text("note"), text("op"), text("aeflag"), text("loginid"), text("mdate"), text("orderstatus"),
          text("statuscode"), text("seq"), text("rawstatus")}},
        // The fill record.
        {kModuleTicks,
         "DMatchReply",
         "內期成交回報",
         {text("brokerid"), text("investoracno"), text("networkid"), text("matchtime"),
          text("orderno"), text("subact"), text("productkind"), text("productid"), text("bs"),
          text("matchprice"), text("matchqty"), text("matchseq"), text("matchpricefoot1"),
          text("matchpricefoot2"), text("note"), text("mdate")}},
        // The order reply message.
        {kModuleIo,
         "Homeorderio.Response300",
         "回報資料",
         {text("tradeseq"), text("networkid"), text("orinetworkid"), text("exectype"), text("ordertime"),
          text("orderno"), text("productkind"), text("brokerid"), text("investoracno"), text("subact"),
          text("productid"), text("bs"), text("ordertype"), conv("price", Conv::Float), conv("orderqty", Conv::Int),
          text("ordercondition"), text("opencloseflag"), conv("befsqty", Conv::Int), conv("leavesqty", Conv::Int),
          text("statuscode"), text("orderstatus"), text("ordernoserialno"), text("orderreplyserialno"), text("ae"),
          text("odrsrc"), text("odrmedia"), text("order_src"), text("flowgroup"), text("tradedate"),
          text("acccountdate"), text("note"), text("op"), text("aeflag"), text("loginid"), text("sourcecode"),
          conv("oriseq", Conv::Stripped)}},
        // The fill message.
        {kModuleIo,
         "Homeorderio.Response301",
         "成回",
         {text("tradeseq"), text("networkid"), text("orinetworkid"), text("exectype"), text("matchtime"),
          text("orderno"), text("productkind"), text("brokerid"), text("investoracno"), text("subact"),
          text("productid"), text("bs"), conv("matchprice", Conv::Float), conv("matchqty", Conv::Int),
          text("opencloseflag"), conv("befsqty", Conv::Int), conv("leavesqty", Conv::Int), conv("cumqty", Conv::Int),
          text("execid"), text("ae"), text("productid1"), text("bs1"), conv("matchprice1", Conv::Float),
          conv("matchqty1", Conv::Int), text("productid2"), text("bs2"), conv("matchprice2", Conv::Float),
          conv("matchqty2", Conv::Int), text("cuttype"), text("flowgroup"), text("tradedate"), text("accountdate")}},
    };
    return s;
}

// ---- encodings -------------------------------------------------------------------

void check_request(const Request& r) { checked_request_body(r.f, schemas().request); }

std::string masked_request_frame(std::string_view plain) {
    return mask_request_frame(plain, SecretFields{ORDER_FUNCTION, req::id, req::oridata, req::signdata});
}

// ---- the order book ------------------------------------------------------------

static const BookLayout& home_layout() {
    static const BookLayout layout = BookLayout::of(schemas(), ORDER_FUNCTION, kZeroed, kNewOrderCopies);
    return layout;
}

HomeOrderBook::HomeOrderBook() : OrderBook(home_layout()) {}

// Gives the shared book logic a record of this market's own type.
RecordPtr HomeOrderBook::new_order_record() const { return std::make_shared<Records::OrderRecord>(); }

void HomeOrderBook::mark_change(std::vector<Value>& w, std::span<const Value> r, Change kind) const {
    if (kind != Change::Reduce) {
        // A new trail for the request, keeping the acknowledged mark so that
        // a fill racing the change still counts as after acknowledgement.
        const std::string* old = w[ord::rawstatus].text_if();
        // The old trail is replaced, not extended: "124" becomes "12" and "14e" becomes "1".
        // Dropping the 'e' means that the next reply is judged by the ordinary rules and not by
        // those for a fill that came first. A reduction keeps its trail as it is.
        w[ord::rawstatus] = Value::text(old && has(*old, '2') ? "12" : "1");
    }
    if (kind == Change::Price) {
        // The new terms are entered when the request is marked, before any reply to it. The
        // quantity is not among them.
        w[ord::ordertype] = r[req::ordertype];
        w[ord::ordercondition] = r[req::ordercondition];
        w[ord::price] = r[req::price];
    }
    // For a cancel and a price change the code is already the one that the later reply sets, so
    // just the text tells a pending request from a confirmed one. A reduction gets START as its
    // code.
    if (kind == Change::Cancel)
        set_status(w, ORDERINGCANCEL, ORDEREDCANCEL_CODE);
    else if (kind == Change::Price)
        set_status(w, ORDERINGCHANGE, ORDEREDCHANGE_CODE);
    else
        set_status(w, ORDERINGDEL, START);
    w[ord::note] = r[req::note];
}

HomeOrderBook::Applied HomeOrderBook::apply_frame(std::string_view frame) {
    return apply_business_frame<HomeOrderBook, Records::ReplyMessage, Records::FillMessage>(
        *this, read_business_frame(frame), {REPLY_FUNCTION, FILL_FUNCTION, ORDER_FUNCTION});
}

// This is the same key that apply_reply locks and looks up, so the two must stay in agreement.
std::string HomeOrderBook::also_answers(const Records::ReplyMessage& reply) { return key_of(reply.get(rep::oriseq)); }

RecordPtr HomeOrderBook::apply_reply(const Record& q, std::string_view header_seq) {
    const Schema& qs = q.schema();
    const Schema& os = schemas().order;
    const std::vector<Value>& qv = q.values();
    // A kind that is unknown or not text leaves all five flags false. A known order then keeps its
    // quantities, status and trail and just takes the refreshed fields.
    const std::string_view ex = code_of(qv[rep::exectype]);
    const bool ack = ex == NEW_ORDER, cancel = ex == CANCEL_ORDER, reduce = ex == DELETE_ORDER;
    const bool change = ex == CHANGE_ORDER, reject = ex == ERROR_REPLY;
    const std::string oriseq = key_of(qv[rep::oriseq]);
    const std::string orderno = key_of(qv[rep::orderno]);
    // The number in a frame header is padded with blanks to ten bytes, so it is stripped before it
    // serves as a key.
    const std::string seq(strip(header_seq));

    // Taken before the lookup and held to the return, so that finding, working out, committing and
    // registering form one step for other holders of the lock.
    const auto g = lock_answer(seq, oriseq);
    Found got = find_order(oriseq, orderno, Lookup::SeqFirst);
    // All changes go to this copy. A field of the wrong type throws before commit(), and the
    // record then still has its old values.
    std::vector<Value> w = got.rec->values();
    const RecordPtr other = join_same_order(got, orderno, w);
    // Moved out only now, since join_same_order still needs `got` complete.
    const RecordPtr rec = std::move(got.rec);
    const bool found = got.known;
    auto trail = [&]() -> const std::string& { return need_text(w, os, ord::rawstatus); };
    auto qnum = [&](std::size_t i) { return num(qv, qs, i); };

    if (found) {
        // Quantities.
        if (!reject) {
            if (cancel || reduce) {
                // This is the quantity the record had before the reply; the reply's own orderqty
                // is copied in further down.
                const Num oq = num(w, os, ord::orderqty);
                const Num bef = qnum(rep::befsqty), leaves = qnum(rep::leavesqty);
                if (oq > kZero) {
                    const Num mq = num(w, os, ord::matchqty);
                    Num dq = num(w, os, ord::delqty);
                    // A reduction is counted only if it fits. With 10 ordered, 3 filled and
                    // befsqty 7 going to leavesqty 5, potential is 10 - 3 - 2 = 5, so delqty
                    // becomes 2 and nomatchqty 5. With 8 filled and 7 going to 0, potential is 10
                    // - 8 - 7 = -5, so delqty stays 0 and nomatchqty is 2.
                    const Num potential = oq - mq - (dq + bef - leaves);
                    if (potential >= kZero) dq = dq + (bef - leaves);
                    w[ord::delqty] = Value::number(dq);
                    w[ord::nomatchqty] = Value::number(oq - mq - dq);
                } else {
                    // The order quantity is zero when the record was made from a fill, which
                    // carries none. The reduction is still added up, but nomatchqty cannot be
                    // derived and is left alone.
                    w[ord::delqty] = Value::number(num(w, os, ord::delqty) + (bef - leaves));
                }
            } else if (ack && !has(trail(), 'e')) {
                // Skipped when a fill came first: leavesqty in the late acknowledgement may not
                // know of that fill, and it would undo the open quantity that apply_fill worked
                // out.
                w[ord::nomatchqty] = qv[rep::leavesqty];
            }
        }
        // Status and markers, unless the status is frozen.
        if (!w[ord::statuscode].is(FROZEN_CODE)) {
            // apply_fill sets 'e' when a fill arrives before the acknowledgement. From then on the
            // fill's status takes precedence, and a reply replaces it only in the cases listed in
            // the second branch.
            const bool after_fill = has(trail(), 'e');
            const std::string_view cond = code_of(qv[rep::ordercondition]);
            const bool cond_r = cond == "R", cond_if = cond == "I" || cond == "F";
            auto mq = [&] { return num(w, os, ord::matchqty); };
            // Both lambdas read the working copy at the time of the call. `left` does not subtract
            // delqty: with 10 ordered, 6 filled and 4 reduced it is 4, while nomatchqty is 0.
            auto left = [&] { return num(w, os, ord::orderqty) - num(w, os, ord::matchqty); };
            // An empty code at the end means that no case applied and the status stays as it is.
            std::string_view text, code;
            bool from_reply = false;
            if (!after_fill) {
                if (ack) {
                    text = ORDERED, code = ORDERED_CODE;
                } else if (cancel) {
                    text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                } else if (reduce) {
                    // nomatchqty was brought up to date above. Without fills, taking 5 off an
                    // order of 5 leaves 0 and counts as a cancel, while taking off 2 leaves 3 and
                    // counts as a reduction. With fills, the order condition decides instead.
                    if (mq() > kZero) {
                        if (cond_r)
                            text = ORDEREDDEL, code = ORDEREDDEL_CODE;
                        else
                            text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                    } else if (num(w, os, ord::nomatchqty) == kZero) {
                        text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                    } else {
                        text = ORDEREDDEL, code = ORDEREDDEL_CODE;
                    }
                } else if (change) {
                    // A change reply must not hide a complete fill: 5 filled of 5 shows as
                    // matched, 3 of 5 as changed. An order of unknown quantity with fills has a
                    // negative `left` and shows as matched too.
                    if (mq() > kZero && !(left() > kZero))
                        text = MATCHED, code = MATCHED_CODE;
                    else
                        text = ORDEREDCHANGE, code = ORDEREDCHANGE_CODE;
                } else if (reject) {
                    from_reply = true;
                }
            } else {
                if (ack) {
                    // The late acknowledgement confirms what the fills already did: with 5
                    // ordered, 3 filled is a part match and 5 a full one. With nothing filled the
                    // order becomes ORDERED, unless some of it was already taken off, in which
                    // case the status stays.
                    if (cond_r) {
                        if (mq() > kZero) {
                            if (left() > kZero)
                                text = MATCHEDPART, code = MATCHEDPART_CODE;
                            else
                                text = MATCHED, code = MATCHED_CODE;
                        } else if (num(w, os, ord::delqty) == kZero) {
                            text = ORDERED, code = ORDERED_CODE;
                        }
                    } else if (cond_if) {
                        // For "I" and "F" there is no part match here: 3 filled of 5 ends as
                        // cancelled.
                        if (mq() > kZero && !(left() > kZero))
                            text = MATCHED, code = MATCHED_CODE;
                        else
                            text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                    }
                } else if (cancel) {
                    // With another condition the cancel leaves the status alone. Reduce and error
                    // replies have no branch after an early fill, so they just add their marker to
                    // the trail.
                    if (cond_if) text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                } else if (change) {
                    if (cond_if) {
                        // `left` has to be exactly zero here. An order of unknown quantity with 3
                        // filled has 0 - 3 = -3 and takes the other status.
                        if (left() == kZero)
                            text = MATCHED, code = MATCHED_CODE;
                        else
                            text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                    } else if (cond_r) {
                        if (mq() > kZero && left() == kZero)
                            text = MATCHED, code = MATCHED_CODE;
                        else
                            text = ORDEREDCHANGE, code = ORDEREDCHANGE_CODE;
                    }
                }
            }
            if (from_reply) {
                w[ord::orderstatus] = qv[rep::orderstatus];
                w[ord::statuscode] = qv[rep::statuscode];
            } else if (!code.empty()) {
                set_status(w, text, code);
            }
            std::string t = trail();
            if (ack) {
                t += '2';
            } else if (cancel || reduce || change) {
                t += '3';
                // "12" becomes "123", but "1" becomes "13E", which records that the change was
                // answered before any acknowledgement was seen. A later '2' is appended and does
                // not remove the mark.
                if (!has(t, '2')) t += 'E';
            } else if (reject) {
                t += '5';
            }
            w[ord::rawstatus] = Value::text(std::move(t));
        }
    } else {
        for (const auto& [to, from] : kReplyNewCopies) w[to] = qv[from];
        // The record is numbered by the reply's header, and file_new below gets the same number.
        w[ord::seq] = Value::text(seq);
        if (!reject) {
            w[ord::nomatchqty] = qv[rep::leavesqty];
            // For a cancel or reduction the difference is what was taken off: befsqty 7 and
            // leavesqty 5 give a delqty of 2. An error reply skips this block and leaves the
            // starting quantities.
            w[ord::delqty] = (cancel || reduce)
                                 ? Value::number(num(w, os, ord::delqty) + (qnum(rep::befsqty) - qnum(rep::leavesqty)))
                                 : Value::number(num(w, os, ord::delqty) + kZero);
        }
        // A new record has no fills and no known quantity yet: each kind has one status.
        if (ack) {
            set_status(w, ORDERED, ORDERED_CODE);
        } else if (cancel) {
            set_status(w, ORDEREDCANCEL, ORDEREDCANCEL_CODE);
        } else if (reduce) {
            set_status(w, ORDEREDDEL, ORDEREDDEL_CODE);
        } else if (change) {
            set_status(w, ORDEREDCHANGE, ORDEREDCHANGE_CODE);
        } else if (reject) {
            w[ord::orderstatus] = qv[rep::orderstatus];
            w[ord::statuscode] = qv[rep::statuscode];
        }
        // "3E" is the form that a known order's trail also gets when no acknowledgement came
        // before the change.
        if (ack)
            w[ord::rawstatus] = Value::text("2");
        else if (cancel || reduce || change)
            w[ord::rawstatus] = Value::text("3E");
    }

    // Fields every reply refreshes.
    const std::string* ocf = qv[rep::opencloseflag].text_if();
    // Checked before commit(), so a bad flag leaves the record unchanged.
    if (!ocf) throw FieldTypeError(field_label(qs, rep::opencloseflag) + " is not text");
    // This has to follow the quantity and status steps, which compare against the order quantity
    // the record had before. Error replies refresh these fields as well.
    for (const auto& [to, from] : kReplyRefreshes) w[to] = qv[from];
    w[ord::opencloseflag] = Value::text(strip(*ocf));
    w[ord::mdate] = Value::text(now_stamp());

    // Everything is worked out: apply it and register.
    commit(*rec, std::move(w));
    const std::string network = key_of(qv[rep::orinetworkid]);
    if (!found) {
        file_new(rec, seq, network, orderno);  // never in another's place
    } else if (other) {
        // Both the request number and the order number led to a record, so the two are merged
        // under the order number, and the network number is pointed at the one that stays.
        adopt(rec, other, orderno);  // one record for the order: the request's
        if (!network.empty()) networkid_data_->put(network, rec);
    } else if (ack) {
        // Empty numbers are not registered, since unrelated orders would share that key.
        if (!network.empty()) networkid_data_->put(network, rec);
        if (!orderno.empty()) orderno_data_->put(orderno, rec);
    }
    return rec;
}

std::optional<std::pair<RecordPtr, RecordPtr>> HomeOrderBook::apply_fill(const Record& f,
                                                                          std::string_view header_seq) {
    const Schema& fs = f.schema();
    const Schema& os = schemas().order;
    const std::vector<Value>& fv = f.values();
    const std::string_view ex = code_of(fv[mat::exectype]);
    const bool reject = ex == ERROR_REPLY, is_fill = ex == PART_MATCH || ex == FULL_MATCH;
    const std::string execid = key_of(fv[mat::execid]);
    const std::string orderno = key_of(fv[mat::orderno]);
    const std::string seq(strip(header_seq));
    auto fnum = [&](std::size_t i) { return num(fv, fs, i); };

    const auto g = lock_answer(seq);
    // Tested under the lock, so two deliveries of one fill cannot both pass. It matters because
    // the quantity of a known order is added up below, and a repeat would count twice.
    if (match_data_->contains(execid)) return std::nullopt;

    auto fill = std::make_shared<Records::FillRecord>();
    {
        std::vector<Value> m = fill->values();
        for (const auto& [to, from] : kFillCopies) m[to] = fv[from];
        m[fil::mdate] = Value::text(now_stamp());
        fill->assign(std::move(m));
    }

    // A fill names no original request, so the lookup uses its own header number, together with
    // the order number.
    Found got = find_order(seq, orderno, Lookup::SeqFirst);
    std::vector<Value> w = got.rec->values();
    const RecordPtr other = join_same_order(got, orderno, w);
    RecordPtr rec = std::move(got.rec);
    const bool found = got.known;

    // A fill on an order whose quantity is unknown is partial while the fill
    // leaves quantity open, and a partial fill is never a full one.
    auto partial_by_fill = [&] { return ex == PART_MATCH || fnum(mat::leavesqty) > kZero; };

    if (found) {
        w[ord::orderno] = fv[mat::orderno];
        w[ord::tradedate] = fv[mat::tradedate];
        // A number already present is kept; the header's fills the gap when the record has none.
        if (!w[ord::seq].truthy()) w[ord::seq] = Value::text(seq);
        w[ord::mdate] = Value::text(now_stamp());
        w[ord::networkid] = fv[mat::networkid];
        if (!reject) {
            // With 10 ordered, 3 filled, 2 reduced and a fill of 4, matchqty becomes 7 and
            // nomatchqty 10 - 7 - 2 = 1. A negative result is held at zero. When the order
            // quantity is unknown, nomatchqty is not touched.
            const Num mq = num(w, os, ord::matchqty) + fnum(mat::matchqty);
            w[ord::matchqty] = Value::number(mq);
            const Num oq = num(w, os, ord::orderqty);
            if (oq > kZero) {
                const Num left = oq - mq - num(w, os, ord::delqty);
                w[ord::nomatchqty] = Value::number(left > kZero ? left : kZero);
            }
        }
        if (!w[ord::statuscode].is(FROZEN_CODE) && is_fill) {
            const Num oq = num(w, os, ord::orderqty);
            // The open quantity just worked out decides, not the message kind. With 7 filled of 10
            // and 3 reduced nothing is open, so the order counts as fully matched.
            const bool partial = oq > kZero ? num(w, os, ord::nomatchqty) > kZero : partial_by_fill();
            if (partial)
                set_status(w, MATCHEDPART, MATCHEDPART_CODE);
            else
                set_status(w, MATCHED, MATCHED_CODE);
        }
        // Unlike in apply_reply, the trail grows even when the status is frozen. "12" becomes
        // "124" and "1" becomes "14e"; that 'e' is what a late acknowledgement is judged by.
        std::string t = need_text(w, os, ord::rawstatus);
        t += '4';
        if (!has(t, '2')) t += 'e';
        w[ord::rawstatus] = Value::text(std::move(t));
    } else {
        for (const auto& [to, from] : kFillOrderCopies) w[to] = fv[from];
        w[ord::seq] = Value::text(seq);
        w[ord::mdate] = Value::text(now_stamp());
        if (!reject) {
            w[ord::nomatchqty] = fv[mat::leavesqty];
            // The cumulative quantity is taken, not that of this fill alone, so fills made before
            // the record existed are counted. The order quantity stays at zero, which the code
            // above treats as unknown.
            w[ord::matchqty] = fv[mat::cumqty];
        }
        if (is_fill) {
            if (partial_by_fill())
                set_status(w, MATCHEDPART, MATCHEDPART_CODE);
            else
                set_status(w, MATCHED, MATCHED_CODE);
        }
        // The capital 'E' does not count as an early fill in apply_reply, so the first reply to
        // this order sets its status by the ordinary rules.
        w[ord::rawstatus] = Value::text("4E");
    }

    commit(*rec, std::move(w));
    // Indexes are updated after commit(), so an error while working out the values registers
    // nothing.
    if (!found)
        file_new(rec, seq, key_of(fv[mat::networkid]), orderno);
    else if (other)
        adopt(rec, other, orderno);  // one record for the order: the request's
    // Handled only now that it has been applied.
    match_data_->put(execid, fill);
    return std::make_pair(std::move(rec), std::move(fill));
}

}  // namespace varnex::order::home
