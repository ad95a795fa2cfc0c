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

bool has(const std::string& trail, char marker) { return trail.find(marker) != std::string::npos; }

void set_status(std::vector<Value>& w, std::string_view text, std::string_view code) {
    w[ord::orderstatus] = Value::text(text);
    w[ord::statuscode] = Value::text(code);
}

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

const Num kZero = Num::integer(0);


// The fields an amendment changes and a failed send gives back.
constexpr std::array<std::size_t, 7> kAmended{ord::statuscode, ord::orderstatus, ord::rawstatus, ord::price,
                                              ord::ordertype,  ord::ordercondition, ord::note};

}  // namespace

// ---- schemas -------------------------------------------------------------------

const Schema& request_schema() {
    static const Schema s{
        kModuleIo,
        "Homeorderio.Send200",
        "委託電文",
        {text("exectype"), text("orderno"), text("productkind"), text("brokerid"), text("investoracno"),
         text("subact"), text("productid"), text("bs"), text("ordertype"), zero("price"), zero("orderqty"),
         text("ordercondition"), text("opencloseflag"), text("ae"), text("odrsrc", "s"), text("odrmedia", ""),
         text("order_src", "A"), text("infor_src", "999"), text("device"), text("flowgroup"), text("tradedate"),
         text("ip"), text("id", "N"), text("oridata"), text("signdata"), text("note"), text("op"),
         text("aeflag", "0"), text("loginid")}};
    return s;
}

const Schema& order_schema() {
    static const Schema s{
        kModuleTicks,
        "DOrderReply",
        "內期委託回報: 一筆委託的狀態，隨回報、成交與錯誤回覆就地更新",
        {text("brokerid"), text("investoracno"), text("networkid"), text("ordertime"), text("orderno"),
         text("subact"), text("productkind"), text("productid"), text("bs"), text("ordertype"), text("price"),
         zero("orderqty"), zero("nomatchqty"), zero("matchqty"), zero("delqty"), text("ordercondition"),
         text("opencloseflag"), text("ae"), text("odrsrc"), text("odrmedia"), text("order_src"), text("tradedate"),
         text("note"), text("op"), text("aeflag"), text("loginid"), text("mdate"), text("orderstatus"),
         text("statuscode"), text("seq"), text("rawstatus")}};
    return s;
}

const Schema& fill_schema() {
    static const Schema s{kModuleTicks,
                          "DMatchReply",
                          "內期成交回報",
                          {text("brokerid"), text("investoracno"), text("networkid"), text("matchtime"),
                           text("orderno"), text("subact"), text("productkind"), text("productid"), text("bs"),
                           text("matchprice"), text("matchqty"), text("matchseq"), text("matchpricefoot1"),
                           text("matchpricefoot2"), text("note"), text("mdate")}};
    return s;
}

const Schema& reply_message_schema() {
    static const Schema s{
        kModuleIo,
        "Homeorderio.Response300",
        "回報資料",
        {text("tradeseq"), text("networkid"), text("orinetworkid"), text("exectype"), text("ordertime"),
         text("orderno"), text("productkind"), text("brokerid"), text("investoracno"), text("subact"),
         text("productid"), text("bs"), text("ordertype"), conv("price", Conv::Float), conv("orderqty", Conv::Int),
         text("ordercondition"), text("opencloseflag"), conv("befsqty", Conv::Int), conv("leavesqty", Conv::Int),
         text("statuscode"), text("orderstatus"), text("ordernoserialno"), text("orderreplyserialno"), text("ae"),
         text("odrsrc"), text("odrmedia"), text("order_src"), text("flowgroup"), text("tradedate"),
         text("acccountdate"), text("note"), text("op"), text("aeflag"), text("loginid"), text("sourcecode"),
         conv("oriseq", Conv::Stripped)}};
    return s;
}

const Schema& fill_message_schema() {
    static const Schema s{
        kModuleIo,
        "Homeorderio.Response301",
        "成回",
        {text("tradeseq"), text("networkid"), text("orinetworkid"), text("exectype"), text("matchtime"),
         text("orderno"), text("productkind"), text("brokerid"), text("investoracno"), text("subact"),
         text("productid"), text("bs"), conv("matchprice", Conv::Float), conv("matchqty", Conv::Int),
         text("opencloseflag"), conv("befsqty", Conv::Int), conv("leavesqty", Conv::Int), conv("cumqty", Conv::Int),
         text("execid"), text("ae"), text("productid1"), text("bs1"), conv("matchprice1", Conv::Float),
         conv("matchqty1", Conv::Int), text("productid2"), text("bs2"), conv("matchprice2", Conv::Float),
         conv("matchqty2", Conv::Int), text("cuttype"), text("flowgroup"), text("tradedate"), text("accountdate")}};
    return s;
}

// ---- encodings -------------------------------------------------------------------

std::string request_body(const Request& r) { return order::request_body(r.f); }

std::string signed_text(const Request& r) {
    static constexpr std::size_t skip[] = {req::oridata, req::signdata};
    return request_signed_text(r.f, skip);
}

void check_request(const Request& r) { checked_request_body(r.f, request_schema()); }

std::string masked_request_frame(std::string_view plain) {
    return mask_request_frame(plain, SecretFields{ORDER_FUNCTION, req::id, req::oridata, req::signdata});
}

// ---- the order book ------------------------------------------------------------

static const BookLayout& home_layout() {
    static const BookLayout layout{&order_schema(),   &fill_schema(),   ord::investoracno, ord::orderno,
                                   ord::networkid,     ord::rawstatus,   kAmended,          ord::price,
                                   ord::ordertype,     ord::ordercondition, ord::orderstatus, ord::statuscode,
                                   ord::mdate,         &request_schema(), ORDER_FUNCTION,    req::exectype,
                                   req::orderno};
    return layout;
}

HomeOrderBook::HomeOrderBook() : OrderBook(home_layout()) {}

RecordPtr HomeOrderBook::new_order_record() const { return std::make_shared<OrderRecord>(); }

void HomeOrderBook::fill_new_record(Record& w, std::span<const Value> r, const std::string& seq) const {
    const LocalClock& now = local_clock();
    w.set_text(ord::seq, seq);
    w.set_text(ord::ordertime, now.time_text());
    w.set_text(ord::mdate, now.stamp_text());
    for (const auto& [to, from] : kNewOrderCopies) w.set(to, r[from]);
    w.set(ord::matchqty, Value::integer(0));
    w.set(ord::nomatchqty, Value::integer(0));
    w.set(ord::delqty, Value::integer(0));
    w.set_text(ord::orderstatus, ORDERING);
    w.set_text(ord::statuscode, START);
    w.set_text(ord::tradedate, now.date_text());
    w.set_text(ord::rawstatus, "1");
}

void HomeOrderBook::mark_change(std::vector<Value>& w, std::span<const Value> r, Change kind) const {
    if (kind != Change::Reduce) {
        // A new trail for the request, keeping the acknowledged mark so that
        // a fill racing the change still counts as after acknowledgement.
        const std::string* old = w[ord::rawstatus].text_if();
        w[ord::rawstatus] = Value::text(old && has(*old, '2') ? "12" : "1");
    }
    if (kind == Change::Price) {
        w[ord::ordertype] = r[req::ordertype];
        w[ord::ordercondition] = r[req::ordercondition];
        w[ord::price] = r[req::price];
    }
    if (kind == Change::Cancel)
        set_status(w, ORDERINGCANCEL, ORDEREDCANCEL_CODE);
    else if (kind == Change::Price)
        set_status(w, ORDERINGCHANGE, ORDEREDCHANGE_CODE);
    else
        set_status(w, ORDERINGDEL, START);
    w[ord::note] = r[req::note];
}

HomeOrderBook::Applied HomeOrderBook::apply_frame(std::string_view frame) {
    return apply_business_frame<HomeOrderBook, ReplyMessage, FillMessage>(
        *this, read_business_frame(frame), {REPLY_FUNCTION, FILL_FUNCTION, ORDER_FUNCTION});
}

std::string HomeOrderBook::also_answers(const ReplyMessage& reply) { return key_of(reply.get(rep::oriseq)); }

RecordPtr HomeOrderBook::apply_reply(const Record& q, std::string_view header_seq) {
    const Schema& qs = q.schema();
    const Schema& os = order_schema();
    const std::vector<Value>& qv = q.values();
    const std::string_view ex = code_of(qv[rep::exectype]);
    const bool ack = ex == NEW_ORDER, cancel = ex == CANCEL_ORDER, reduce = ex == DELETE_ORDER;
    const bool change = ex == CHANGE_ORDER, reject = ex == ERROR_REPLY;
    const std::string oriseq = key_of(qv[rep::oriseq]);
    const std::string orderno = key_of(qv[rep::orderno]);
    const std::string seq(strip(header_seq));

    std::lock_guard g(state_mutex());
    RecordPtr rec;
    if (!oriseq.empty()) {
        rec = seq_data_->find(oriseq);
        if (rec && carries_other_orderno(*rec, orderno)) rec = nullptr;
    }
    if (!rec && !orderno.empty()) rec = orderno_data_->find(orderno);

    const bool found = rec != nullptr;
    if (!found) rec = std::make_shared<OrderRecord>();
    std::vector<Value> w = rec->values();
    auto trail = [&]() -> const std::string& { return need_text(w, os, ord::rawstatus); };
    auto qnum = [&](std::size_t i) { return num(qv, qs, i); };

    if (found) {
        // Quantities.
        if (!reject) {
            if (cancel || reduce) {
                const Num oq = num(w, os, ord::orderqty);
                const Num bef = qnum(rep::befsqty), leaves = qnum(rep::leavesqty);
                if (oq > kZero) {
                    const Num mq = num(w, os, ord::matchqty);
                    Num dq = num(w, os, ord::delqty);
                    const Num potential = oq - mq - (dq + bef - leaves);
                    if (potential >= kZero) dq = dq + (bef - leaves);
                    w[ord::delqty] = Value::number(dq);
                    w[ord::nomatchqty] = Value::number(oq - mq - dq);
                } else {
                    w[ord::delqty] = Value::number(num(w, os, ord::delqty) + (bef - leaves));
                }
            } else if (ack && !has(trail(), 'e')) {
                w[ord::nomatchqty] = qv[rep::leavesqty];
            }
        }
        // Status and markers, unless the status is frozen.
        if (!w[ord::statuscode].is(FROZEN_CODE)) {
            const bool after_fill = has(trail(), 'e');
            const std::string_view cond = code_of(qv[rep::ordercondition]);
            const bool cond_r = cond == "R", cond_if = cond == "I" || cond == "F";
            auto mq = [&] { return num(w, os, ord::matchqty); };
            auto left = [&] { return num(w, os, ord::orderqty) - num(w, os, ord::matchqty); };
            std::string_view text, code;
            bool from_reply = false;
            if (!after_fill) {
                if (ack) {
                    text = ORDERED, code = ORDERED_CODE;
                } else if (cancel) {
                    text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                } else if (reduce) {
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
                    if (mq() > kZero && !(left() > kZero))
                        text = MATCHED, code = MATCHED_CODE;
                    else
                        text = ORDEREDCHANGE, code = ORDEREDCHANGE_CODE;
                } else if (reject) {
                    from_reply = true;
                }
            } else {
                if (ack) {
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
                        if (mq() > kZero && !(left() > kZero))
                            text = MATCHED, code = MATCHED_CODE;
                        else
                            text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                    }
                } else if (cancel) {
                    if (cond_if) text = ORDEREDCANCEL, code = ORDEREDCANCEL_CODE;
                } else if (change) {
                    if (cond_if) {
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
                if (!has(t, '2')) t += 'E';
            } else if (reject) {
                t += '5';
            }
            w[ord::rawstatus] = Value::text(std::move(t));
        }
    } else {
        w[ord::productkind] = qv[rep::productkind];
        w[ord::brokerid] = qv[rep::brokerid];
        w[ord::investoracno] = qv[rep::investoracno];
        w[ord::subact] = qv[rep::subact];
        w[ord::productid] = qv[rep::productid];
        w[ord::bs] = qv[rep::bs];
        w[ord::seq] = Value::text(seq);
        if (!reject) {
            w[ord::nomatchqty] = qv[rep::leavesqty];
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
        if (ack)
            w[ord::rawstatus] = Value::text("2");
        else if (cancel || reduce || change)
            w[ord::rawstatus] = Value::text("3E");
    }

    // Fields every reply refreshes.
    const std::string* ocf = qv[rep::opencloseflag].text_if();
    if (!ocf) throw FieldTypeError(field_label(qs, rep::opencloseflag) + " is not text");
    w[ord::orderno] = qv[rep::orderno];
    w[ord::ordertime] = qv[rep::ordertime];
    w[ord::networkid] = qv[rep::networkid];
    w[ord::opencloseflag] = Value::text(strip(*ocf));
    w[ord::ordertype] = qv[rep::ordertype];
    w[ord::ordercondition] = qv[rep::ordercondition];
    w[ord::orderqty] = qv[rep::orderqty];
    w[ord::price] = qv[rep::price];
    w[ord::ae] = qv[rep::ae];
    w[ord::odrsrc] = qv[rep::odrsrc];
    w[ord::odrmedia] = qv[rep::odrmedia];
    w[ord::order_src] = qv[rep::order_src];
    w[ord::tradedate] = qv[rep::tradedate];
    w[ord::op] = qv[rep::op];
    w[ord::aeflag] = qv[rep::aeflag];
    w[ord::loginid] = qv[rep::loginid];
    w[ord::mdate] = Value::text(now_stamp());

    // Everything is worked out: apply it and register.
    rec->assign(std::move(w));
    rec->touch();
    const std::string network = key_of(qv[rep::orinetworkid]);
    if (found) {
        if (ack) {
            if (!network.empty()) networkid_data_->put(network, rec);
            if (!orderno.empty()) orderno_data_->put(orderno, rec);
        }
    } else {
        // A record made for an unknown reply never takes another's place.
        if (!seq.empty()) seq_data_->put_new(seq, rec);
        if (!network.empty()) networkid_data_->put_new(network, rec);
        if (!orderno.empty()) orderno_data_->put_new(orderno, rec);
    }
    return rec;
}

std::optional<std::pair<RecordPtr, RecordPtr>> HomeOrderBook::apply_fill(const Record& f,
                                                                          std::string_view header_seq) {
    const Schema& fs = f.schema();
    const Schema& os = order_schema();
    const std::vector<Value>& fv = f.values();
    const std::string_view ex = code_of(fv[mat::exectype]);
    const bool reject = ex == ERROR_REPLY, is_fill = ex == PART_MATCH || ex == FULL_MATCH;
    const std::string execid = key_of(fv[mat::execid]);
    const std::string orderno = key_of(fv[mat::orderno]);
    const std::string seq(strip(header_seq));
    auto fnum = [&](std::size_t i) { return num(fv, fs, i); };

    std::lock_guard g(state_mutex());
    if (match_data_->contains(execid)) return std::nullopt;

    auto fill = std::make_shared<FillRecord>();
    {
        std::vector<Value> m = fill->values();
        m[fil::brokerid] = fv[mat::brokerid];
        m[fil::investoracno] = fv[mat::investoracno];
        m[fil::networkid] = fv[mat::networkid];
        m[fil::matchtime] = fv[mat::matchtime];
        m[fil::orderno] = fv[mat::orderno];
        m[fil::subact] = fv[mat::subact];
        m[fil::productkind] = fv[mat::productkind];
        m[fil::productid] = fv[mat::productid];
        m[fil::bs] = fv[mat::bs];
        m[fil::matchprice] = fv[mat::matchprice];
        m[fil::matchqty] = fv[mat::matchqty];
        m[fil::matchseq] = fv[mat::execid];
        m[fil::matchpricefoot1] = fv[mat::matchprice1];
        m[fil::matchpricefoot2] = fv[mat::matchprice2];
        m[fil::mdate] = Value::text(now_stamp());
        fill->assign(std::move(m));
    }

    RecordPtr rec;
    if (!seq.empty()) {
        rec = seq_data_->find(seq);
        if (rec && carries_other_orderno(*rec, orderno)) rec = nullptr;
    }
    if (!rec && !orderno.empty()) rec = orderno_data_->find(orderno);
    const bool found = rec != nullptr;
    if (!found) rec = std::make_shared<OrderRecord>();
    std::vector<Value> w = rec->values();

    // A fill on an order whose quantity is unknown is partial while the fill
    // leaves quantity open, and a partial fill is never a full one.
    auto partial_by_fill = [&] { return ex == PART_MATCH || fnum(mat::leavesqty) > kZero; };

    if (found) {
        w[ord::orderno] = fv[mat::orderno];
        w[ord::tradedate] = fv[mat::tradedate];
        if (!w[ord::seq].truthy()) w[ord::seq] = Value::text(seq);
        w[ord::mdate] = Value::text(now_stamp());
        w[ord::networkid] = fv[mat::networkid];
        if (!reject) {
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
            const bool partial = oq > kZero ? num(w, os, ord::nomatchqty) > kZero : partial_by_fill();
            if (partial)
                set_status(w, MATCHEDPART, MATCHEDPART_CODE);
            else
                set_status(w, MATCHED, MATCHED_CODE);
        }
        std::string t = need_text(w, os, ord::rawstatus);
        t += '4';
        if (!has(t, '2')) t += 'e';
        w[ord::rawstatus] = Value::text(std::move(t));
    } else {
        w[ord::networkid] = fv[mat::networkid];
        w[ord::orderno] = fv[mat::orderno];
        w[ord::productkind] = fv[mat::productkind];
        w[ord::brokerid] = fv[mat::brokerid];
        w[ord::investoracno] = fv[mat::investoracno];
        w[ord::subact] = fv[mat::subact];
        w[ord::productid] = fv[mat::productid];
        w[ord::bs] = fv[mat::bs];
        w[ord::price] = fv[mat::matchprice];
        w[ord::seq] = Value::text(seq);
        w[ord::mdate] = Value::text(now_stamp());
        if (!reject) {
            w[ord::nomatchqty] = fv[mat::leavesqty];
            w[ord::matchqty] = fv[mat::cumqty];
        }
        if (is_fill) {
            if (partial_by_fill())
                set_status(w, MATCHEDPART, MATCHEDPART_CODE);
            else
                set_status(w, MATCHED, MATCHED_CODE);
        }
        w[ord::rawstatus] = Value::text("4E");
    }

    rec->assign(std::move(w));
    rec->touch();
    if (!found) {
        const std::string network = key_of(fv[mat::networkid]);
        if (!seq.empty()) seq_data_->put_new(seq, rec);
        if (!network.empty()) networkid_data_->put_new(network, rec);
        if (!orderno.empty()) orderno_data_->put_new(orderno, rec);
    }
    // Handled only now that it has been applied.
    match_data_->put(execid, fill);
    return std::make_pair(std::move(rec), std::move(fill));
}

}  // namespace varnex::order::home
