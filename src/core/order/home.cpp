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

FieldDef text(const char* name, const char* dflt = "") { return FieldDef{name, dflt, false, Conv::Text}; }
FieldDef zero(const char* name) { return FieldDef{name, "", true, Conv::Text}; }
FieldDef conv(const char* name, Conv c) { return FieldDef{name, "", false, c}; }

// ---- reading fields ------------------------------------------------------------

std::string field_label(const Schema& s, std::size_t i) {
    return std::string(s.qualname) + "." + s.fields[i].name;
}

// The number in field `i` of `values` (laid out by `s`); a field that holds no
// number makes the event fail before anything is changed.
Num num(const std::vector<Value>& values, const Schema& s, std::size_t i) {
    if (auto n = values[i].number()) return *n;
    throw FieldTypeError(field_label(s, i) + " is not a number: '" + values[i].render() + "'");
}

const std::string& need_text(const std::vector<Value>& values, const Schema& s, std::size_t i) {
    if (const std::string* t = values[i].text_if()) return *t;
    throw FieldTypeError(field_label(s, i) + " is not text: '" + values[i].render() + "'");
}

// The text of a message field for comparisons; values that are not text
// match no code.
std::string_view code_of(const Value& v) noexcept {
    const std::string* t = v.text_if();
    return t ? std::string_view(*t) : std::string_view("\x01");
}

// The key a value is registered under: its text form.
std::string key_of(const Value& v) { return v.is_text() ? *v.text_if() : v.render(); }

bool has(const std::string& trail, char marker) { return trail.find(marker) != std::string::npos; }

void set_status(std::vector<Value>& w, std::string_view text, std::string_view code) {
    w[ord::orderstatus] = Value::text(text);
    w[ord::statuscode] = Value::text(code);
}

std::string now_stamp() { return local_time("%Y-%m-%d %H:%M:%S"); }

// The local time of the current second as a new order's record shows it:
// "%H:%M:%S", "%Y-%m-%d %H:%M:%S" and "%Y%m%d". Worked out once per second
// and thread (plain buffers: nothing to destroy when a thread ends).
struct Clock {
    std::time_t second = -1;
    char time[16], stamp[32], date[16];
    std::size_t time_n = 0, stamp_n = 0, date_n = 0;
};
const Clock& clock_now() {
    thread_local Clock c;
    const std::time_t t = std::time(nullptr);
    if (t != c.second) {
        std::tm tm{};
        localtime_r(&t, &tm);
        c.time_n = std::strftime(c.time, sizeof c.time, "%H:%M:%S", &tm);
        c.stamp_n = std::strftime(c.stamp, sizeof c.stamp, "%Y-%m-%d %H:%M:%S", &tm);
        c.date_n = std::strftime(c.date, sizeof c.date, "%Y%m%d", &tm);
        c.second = t;
    }
    return c;
}

// The request fields a new order's record takes as they are.
constexpr std::pair<std::size_t, std::size_t> kNewOrderCopies[] = {
    {ord::orderno, req::orderno},     {ord::productkind, req::productkind}, {ord::brokerid, req::brokerid},
    {ord::investoracno, req::investoracno}, {ord::subact, req::subact},   {ord::productid, req::productid},
    {ord::bs, req::bs},               {ord::ordertype, req::ordertype},     {ord::price, req::price},
    {ord::orderqty, req::orderqty},   {ord::ordercondition, req::ordercondition},
    {ord::opencloseflag, req::opencloseflag}, {ord::ae, req::ae},           {ord::odrmedia, req::odrmedia},
    {ord::order_src, req::order_src}, {ord::op, req::op},                   {ord::aeflag, req::aeflag},
    {ord::loginid, req::loginid},     {ord::note, req::note}};

// Appends a value's text form (Value::render).
void append_text_form(std::string& out, const Value& v) {
    if (const std::string* t = v.text_if()) {
        out += *t;
    } else if (v.kind() == Value::Kind::Int) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, v.int_value());
        out.append(buf, res.ptr);
    } else {
        out += v.render();
    }
}

FieldValueError control_byte_error(std::size_t field) {
    return FieldValueError(std::string("委託欄位 ") + request_schema().fields[field].name +
                           " 含有不允許的控制字元 (0x01 或 0x0A)");
}

// The body, each field rendered once and refused (as check_request does)
// when it holds the field separator or the END byte.
std::string checked_body(std::span<const Value> r) {
    std::string out;
    out.reserve(192);
    for (std::size_t i = 0; i < req::count; ++i) {
        const std::size_t start = out.size();
        append_text_form(out, r[i]);
        // One pass over the field's bytes (find_first_of would search the
        // two-byte set once per byte).
        for (std::size_t k = start; k < out.size(); ++k)
            if (out[k] == '\x01' || out[k] == '\x0A') throw control_byte_error(i);
        out.push_back('\x01');
    }
    return out;
}

const Num kZero = Num::integer(0);

// True when `rec` already belongs to another order than `orderno`.
bool carries_other_orderno(const Record& rec, const std::string& orderno) {
    const Value& own = rec.get(ord::orderno);
    return !orderno.empty() && own.truthy() && key_of(own) != orderno;
}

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

namespace {
std::array<Value, req::count> request_defaults() {
    std::array<Value, req::count> f;
    const Schema& s = request_schema();
    for (std::size_t i = 0; i < req::count; ++i)
        f[i] = s.fields[i].zero_default ? Value::integer(0) : Value::text(s.fields[i].text_default);
    return f;
}
}  // namespace

namespace {
const std::array<Value, req::count>& defaults_of_request() {
    static const std::array<Value, req::count> defaults = request_defaults();
    return defaults;
}
}  // namespace

// Copy-constructed from the defaults (not made blank and then assigned): a
// request is made on every order's way to the wire.
Request::Request() : f(defaults_of_request()) {}

// ---- encodings -------------------------------------------------------------------

std::string request_body(const Request& r) {
    std::string out;
    out.reserve(128);
    for (const Value& v : r.f) {
        out += v.render();
        out.push_back('\x01');
    }
    return out;
}

std::string signed_text(const Request& r) {
    std::string out;
    out.reserve(128);
    for (std::size_t i = 0; i < req::count; ++i) {
        if (i == req::oridata || i == req::signdata) continue;
        out += r.f[i].render();
        out.push_back(' ');
    }
    return out;
}

void check_request(const Request& r) {
    for (std::size_t i = 0; i < req::count; ++i)
        if (r.f[i].render().find_first_of("\x01\x0A") != std::string::npos) throw control_byte_error(i);
}

std::string masked_request_frame(std::string_view plain) {
    std::string out(plain);
    if (plain.size() < 51 || plain[0] != '\x30' || plain.substr(20, 3) != ORDER_FUNCTION) return out;
    const std::string_view body = plain.substr(50, plain.size() - 51);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\x01', start);
        parts.push_back(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.size() <= req::signdata) return out;
    const bool signed_request = parts[req::id] != "N";
    std::string masked(plain.substr(0, 50));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) masked.push_back('\x01');
        const bool secret =
            (i == req::id && signed_request) || ((i == req::oridata || i == req::signdata) && !parts[i].empty());
        if (secret && !parts[i].empty())
            masked += "****";
        else
            masked += parts[i];
    }
    masked.push_back(plain.back());
    return masked;
}

BodyFields split_body(std::string_view body) {
    BodyFields out;
    for (std::size_t start = 0;;) {
        const std::size_t end = body.find('\x01', start);
        const std::string_view piece =
            body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string text;
        text.reserve(piece.size());
        out.replaced += cp950::decode_append(piece, text);
        out.fields.push_back(std::move(text));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// ---- the order book ------------------------------------------------------------

static const BookLayout& home_layout() {
    static const BookLayout layout{&order_schema(), &fill_schema(), ord::investoracno, ord::orderno,
                                   ord::networkid,  ord::rawstatus, kAmended};
    return layout;
}

HomeOrderBook::HomeOrderBook() : OrderBook(home_layout()) {}

RecordPtr HomeOrderBook::new_order_record() const { return std::make_shared<OrderRecord>(); }

HomeOrderBook::Sent HomeOrderBook::send(std::span<const Value> r, bool keep_plain) {
    if (r.size() != req::count) throw std::invalid_argument("a domestic order request has 29 fields");
    const std::string body = checked_body(r);
    if (body.size() > 0xFFFF) throw std::length_error("order request body longer than 65535 bytes");

    Sent out;
    out.seq = counter_.next();
    if (keep_plain) {
        auto frames = wire::service::msg(ORDER_FUNCTION, out.seq, body);
        out.frame = std::move(frames.first);
        out.plain = std::move(frames.second);
    } else {
        out.frame = wire::service::msg_rotated(ORDER_FUNCTION, out.seq, body);
    }

    const std::string_view ex = code_of(r[req::exectype]);
    const bool is_new = ex == NEW_ORDER, is_cancel = ex == CANCEL_ORDER;
    const bool is_change = ex == "M" || ex == CHANGE_ORDER, is_reduce = ex == DELETE_ORDER;

    if (is_new) {
        // The new order's record, filled before anyone else can see it.
        RecordPtr rec = take_stock();
        Record& w = *rec;
        const Clock& now = clock_now();
        w.set_text(ord::seq, out.seq);
        w.set_text(ord::ordertime, std::string_view(now.time, now.time_n));
        w.set_text(ord::mdate, std::string_view(now.stamp, now.stamp_n));
        for (const auto& [to, from] : kNewOrderCopies) w.set(to, r[from]);
        w.set(ord::matchqty, Value::integer(0));
        w.set(ord::nomatchqty, Value::integer(0));
        w.set(ord::delqty, Value::integer(0));
        w.set_text(ord::orderstatus, ORDERING);
        w.set_text(ord::statuscode, START);
        w.set_text(ord::tradedate, std::string_view(now.date, now.date_n));
        w.set_text(ord::rawstatus, "1");
        rec->touch();
        std::lock_guard g(state_mutex());
        seq_data_->put(out.seq, rec);
        out.undo.kind = SendUndo::Kind::New;
        out.undo.seq = out.seq;
        out.undo.record = std::move(rec);
        return out;
    }

    std::lock_guard g(state_mutex());
    if (is_cancel || is_change || is_reduce) {
        const std::string key = key_of(r[req::orderno]);
        RecordPtr rec = orderno_data_->find(key);
        if (!rec) throw MissingKey(key);
        std::vector<Value> w = rec->values();
        for (std::size_t k = 0; k < kAmended.size(); ++k) out.undo.before[k] = w[kAmended[k]];
        if (is_cancel || is_change) {
            // A new trail for the request, keeping the acknowledged mark so that
            // a fill racing the change still counts as after acknowledgement.
            const std::string* old = w[ord::rawstatus].text_if();
            w[ord::rawstatus] = Value::text(old && has(*old, '2') ? "12" : "1");
        }
        if (is_change) {
            w[ord::ordertype] = r[req::ordertype];
            w[ord::ordercondition] = r[req::ordercondition];
            w[ord::price] = r[req::price];
        }
        if (is_cancel)
            set_status(w, ORDERINGCANCEL, ORDEREDCANCEL_CODE);
        else if (is_change)
            set_status(w, ORDERINGCHANGE, ORDEREDCHANGE_CODE);
        else
            set_status(w, ORDERINGDEL, START);
        w[ord::note] = r[req::note];
        for (std::size_t k = 0; k < kAmended.size(); ++k) out.undo.after[k] = w[kAmended[k]];
        rec->assign(std::move(w));
        rec->touch();
        new_seq_data_->put(out.seq, rec);
        amendments_[out.seq] = Amendment{rec,
                                         out.undo.before[3],
                                         out.undo.before[4],
                                         out.undo.before[5],
                                         out.undo.after[3],
                                         out.undo.after[4],
                                         out.undo.after[5]};
        out.undo.kind = SendUndo::Kind::Amend;
        out.undo.seq = out.seq;
        out.undo.record = std::move(rec);
    }
    return out;
}

void HomeOrderBook::forget_request(const SendUndo& undo) {
    auto it = amendments_.find(undo.seq);
    if (it != amendments_.end() && it->second.record == undo.record) amendments_.erase(it);
}

HomeOrderBook::Applied HomeOrderBook::apply_frame(std::string_view frame) {
    constexpr std::size_t kHeader = wire::kHeaderLength;
    if (frame.size() < kHeader + 1) throw std::out_of_range("order frame shorter than its header");
    Applied out;
    const std::string_view seq = frame.substr(10, 10);
    out.function.assign(frame.substr(20, 3));
    const std::string_view returncode = frame.substr(26, 7);
    std::string restored;
    std::string_view body = frame.substr(kHeader, frame.size() - kHeader - 1);
    if (frame[33] == '1') {
        restored = rotation::shift_right(kHeader, std::string(frame));
        body = std::string_view(restored).substr(kHeader, restored.size() - kHeader - 1);
    }
    BodyFields decoded = split_body(body);
    out.answered.assign(strip(seq));
    out.fields = std::move(decoded.fields);
    out.replaced = decoded.replaced;
    if (out.function == REPLY_FUNCTION) {
        ReplyMessage reply;
        reply.fill_from(out.fields);
        out.answered_too = key_of(reply.get(rep::oriseq));
        out.kind = Applied::Kind::Reply;
        out.order = apply_reply(reply, seq);
    } else if (out.function == FILL_FUNCTION) {
        FillMessage fill;
        fill.fill_from(out.fields);
        auto got = apply_fill(fill, seq);
        if (got) {
            out.kind = Applied::Kind::Fill;
            out.order = std::move(got->first);
            out.fill = std::move(got->second);
        } else {
            out.kind = Applied::Kind::RepeatedFill;
        }
    } else if (out.function == ORDER_FUNCTION) {
        if (strip(returncode) == "0") {
            out.kind = Applied::Kind::AcceptedError;
        } else {
            out.kind = Applied::Kind::Error;
            out.order = apply_error(returncode, out.fields.front(), seq);
        }
    }
    return out;
}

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

RecordPtr HomeOrderBook::apply_error(std::string_view returncode, std::string_view message, std::string_view seq) {
    const std::string key(strip(seq));
    if (key.empty()) return nullptr;
    std::lock_guard g(state_mutex());
    RecordPtr rec = seq_data_->find(key);
    const bool amendment = !rec;
    if (!rec) rec = new_seq_data_->find(key);
    if (!rec) return nullptr;
    std::vector<Value> w = rec->values();
    std::string text = "中台回覆錯誤:";
    text.append(returncode);
    text.push_back(' ');
    text.append(message);
    w[ord::orderstatus] = Value::text(std::move(text));
    w[ord::statuscode] = Value::text(ERROR_CODE);
    w[ord::mdate] = Value::text(now_stamp());
    if (amendment) {
        // A refused change leaves the order's price, type and condition as they were.
        auto it = amendments_.find(key);
        if (it != amendments_.end() && it->second.record == rec) {
            const Amendment& a = it->second;
            if (w[ord::price] == a.price_after) w[ord::price] = a.price_before;
            if (w[ord::ordertype] == a.type_after) w[ord::ordertype] = a.type_before;
            if (w[ord::ordercondition] == a.cond_after) w[ord::ordercondition] = a.cond_before;
        }
    }
    rec->assign(std::move(w));
    rec->touch();
    return rec;
}

}  // namespace varnex::order::home
