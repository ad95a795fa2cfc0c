/*
 * Turns outgoing requests into numbered frames and keeps the registries through which later
 * answers find the order they belong to. A request is checked, encoded and numbered before the
 * state mutex is taken; a new order is then filed by request number, while an amendment is looked
 * up by order number and filed separately. Answers take the same mutex, first waiting while their
 * number is still being filed, and work on a copy of the record's values that is assigned back
 * whole. Undo data and pending price changes let a request be taken back without overwriting what
 * arrived in between. A reload builds fresh order and network registries and swaps them in.
 */
#include "core/order/book.h"

#include <stdexcept>

#include "core/order/fieldops.h"
#include "core/util/rotation.h"
#include "core/util/utf8.h"
#include "core/wire/frame.h"

namespace varnex::order {

namespace {

// Set on a thread while it applies a frame that must not wait for a filing
// (apply_frame_at_once); such an answer leaves by WouldWait instead.
thread_local bool t_no_filing_wait = false;
// Carries no data: it only unwinds from lock_answer to apply_frame_at_once, releasing the state
// mutex on its way.
struct WouldWait {};

// The field `name` of `s`; a schema without it is a fault of the build.
std::size_t field_at(const Schema& s, std::string_view name) {
    // index() answers the schema's size for an unknown name, so that value has to be caught here
    // before it is used as a field position.
    const std::size_t i = s.index(name);
    if (i == s.size()) throw std::logic_error(std::string(s.qualname) + " has no field " + std::string(name));
    return i;
}

}  // namespace

// Resolves field names to positions once, so that the book works with plain indexes afterwards and
// a missing name fails at construction, not in the middle of an order. The layout keeps addresses
// of the schemas and views of the two index lists, so all of these must outlive it.
BookLayout BookLayout::of(const MarketSchemas& schemas, std::string_view function,
                          std::span<const std::size_t> zeroed,
                          std::span<const std::pair<std::size_t, std::size_t>> new_order_copies) {
    const Schema& o = schemas.order;
    auto at = [&](std::string_view name) { return field_at(o, name); };
    // A new order's record is filled by these indexes without further checks.
    for (const std::size_t i : zeroed)
        if (i >= o.size()) throw std::logic_error(std::string(o.qualname) + ": zeroed field out of range");
    // The two halves of a pair index different things: the first a field of the order record, the
    // second a field of the request, hence the two different bounds.
    for (const auto& [to, from] : new_order_copies)
        if (to >= o.size() || from >= schemas.request.size())
            throw std::logic_error(std::string(o.qualname) + ": copied field out of range");
    return BookLayout{
        .order = &o,
        .fill = &schemas.fill,
        .account = at("investoracno"),
        .orderno = at("orderno"),
        .networkid = at("networkid"),
        .trail = at("rawstatus"),
        .amended = {at("statuscode"), at("orderstatus"), at("rawstatus"), at("price"), at("ordertype"),
                    at("ordercondition"), at("note")},
        .price = at("price"),
        .ordertype = at("ordertype"),
        .ordercondition = at("ordercondition"),
        .orderstatus = at("orderstatus"),
        .statuscode = at("statuscode"),
        .mdate = at("mdate"),
        .matchqty = at("matchqty"),
        .nomatchqty = at("nomatchqty"),
        .delqty = at("delqty"),
        .request = &schemas.request,
        .function = function,
        .request_kind = field_at(schemas.request, "exectype"),
        .request_orderno = field_at(schemas.request, "orderno"),
        .seq = at("seq"),
        .ordertime = at("ordertime"),
        .tradedate = at("tradedate"),
        .zeroed = zeroed,
        .new_order_copies = new_order_copies,
    };
}

// ---- pending price changes ---------------------------------------------------------

void PendingChanges::add(const std::string& seq, const RecordPtr& rec, const std::vector<Value>& before,
                         const std::vector<Value>& after) {
    // Keeps the tracked fields on both sides of the change: the old values to go back to, and the
    // new ones to tell later whether the field still holds what this request set.
    Change c{rec, {}, {}};
    for (std::size_t k = 0; k < at_.size(); ++k) {
        c.before[k] = before[at_[k]];
        c.after[k] = after[at_[k]];
    }
    changes_.insert_or_assign(seq, std::move(c));
}

// Works on the caller's copy and sets back only fields that still hold this request's value. If a
// price went from 100 to 101 and the change is refused, 101 becomes 100 again; if a later change
// has made it 102, it stays 102. The entry is then erased, so a second refusal with the same
// number restores nothing.
void PendingChanges::restore(std::vector<Value>& w, const Record& rec, std::string_view seq) {
    auto it = changes_.find(std::string(seq));
    if (it == changes_.end() || it->second.record.get() != &rec) return;
    for (std::size_t k = 0; k < at_.size(); ++k)
        if (w[at_[k]] == it->second.after[k]) w[at_[k]] = it->second.before[k];
    changes_.erase(it);
}

// Drops the entry without touching the record; the record check keeps an entry that belongs to a
// different order.
void PendingChanges::forget(std::string_view seq, const Record& rec) {
    auto it = changes_.find(std::string(seq));
    if (it != changes_.end() && it->second.record.get() == &rec) changes_.erase(it);
}

// ---- answers of the order server -----------------------------------------------------

std::string error_status(std::string_view returncode, std::string_view message) {
    std::string text = "中台回覆錯誤:";
    text.append(returncode);
    text.push_back(' ');
    text.append(message);
    return text;
}

// The code arrives in a seven-byte field, so the padding is stripped before comparing. An empty
// code does not count as accepted.
bool accepted_returncode(std::string_view returncode) { return strip(returncode) == "0"; }

// Reads the header from fixed positions: request number at 10 to 19, function at 20 to 22, return
// code at 26 to 32, encoding mark at 33. The values keep their padding; callers strip where they
// compare.
BusinessFrame read_business_frame(std::string_view frame) {
    constexpr std::size_t kHeader = wire::kHeaderLength;
    // One byte beyond the header is the least possible frame, because the last byte is not part of
    // the body. A frame of exactly that size yields an empty body.
    if (frame.size() < kHeader + 1) throw std::out_of_range("order frame shorter than its header");
    BusinessFrame out;
    out.seq.assign(frame.substr(10, 10));
    out.function.assign(frame.substr(20, 3));
    out.returncode.assign(frame.substr(26, 7));
    if (!utf8::valid(out.seq) || !utf8::valid(out.function) || !utf8::valid(out.returncode))
        throw std::invalid_argument("order frame header is not UTF-8");
    // Declared outside the branch because body becomes a view into it and is still read by
    // split_body below.
    std::string restored;
    std::string_view body = frame.substr(kHeader, frame.size() - kHeader - 1);
    if (frame[33] == '1') {
        // The rotation is undone on the whole frame, with the header length passed along, so the
        // body is cut out again afterwards with the same bounds.
        restored = rotation::shift_right(kHeader, std::string(frame));
        body = std::string_view(restored).substr(kHeader, restored.size() - kHeader - 1);
    }
    BodyFields decoded = split_body(body);
    out.fields = std::move(decoded.fields);
    out.replaced = decoded.replaced;
    return out;
}

// ---- the book ----------------------------------------------------------------------------

OrderBook::OrderBook(const BookLayout& layout)
    : layout_(layout),
      seq_data_(std::make_shared<RecordMap>(layout.order)),
      new_seq_data_(std::make_shared<RecordMap>(layout.order)),
      orderno_data_(std::make_shared<RecordMap>(layout.order)),
      match_data_(std::make_shared<RecordMap>(layout.fill)),
      networkid_data_(std::make_shared<RecordMap>(layout.order)),
      changes_(layout) {}

// A number that is too wide would not fit the ten header bytes from which answers are matched, so
// the request is stopped before any frame is built.
std::string OrderBook::next_number() {
    std::string seq = counter_.next();
    if (seq.size() > kSeqWidth)
        throw std::length_error("委託序號 " + seq + " 超過電文表頭的 10 位元組, 委託未送出");
    return seq;
}

// Moving the pointer out leaves the stock empty, so two threads cannot receive the same record.
// With no stock the record is built here, outside the lock.
RecordPtr OrderBook::take_stock() {
    RecordPtr rec;
    {
        std::lock_guard s(stock_mu_);
        rec = std::move(stock_);
    }
    return rec ? rec : new_order_record();
}

// The record is built without holding the lock, so a sender in take_stock does not wait for it.
// The stock is therefore checked again afterwards; if another thread filled it meanwhile, this
// record is dropped.
void OrderBook::stock_record() {
    {
        std::lock_guard s(stock_mu_);
        if (stock_) return;
    }
    RecordPtr rec = new_order_record();
    std::lock_guard s(stock_mu_);
    if (!stock_) stock_ = std::move(rec);
}

// Writes straight into the record's fields instead of a copy, so the record must not be in any
// registry yet. Later steps win over earlier ones: the zeroed fields override copied ones, and the
// market's own fields come last.
void OrderBook::fill_new_record(Record& rec, std::span<const Value> r, const std::string& seq) const {
    const BookLayout& at = layout_;
    const LocalClock& now = local_clock();
    const std::span<Value> w = rec.fields_in_place();
    w[at.seq].assign_text(seq);
    w[at.ordertime].assign_text(now.time_text());
    w[at.mdate].assign_text(now.stamp_text());
    w[at.tradedate].assign_text(now.date_text());
    for (const auto& [to, from] : at.new_order_copies) w[to] = r[from];
    for (const std::size_t i : at.zeroed) w[i] = Value::integer(0);
    w[at.orderstatus].assign_text(vocabulary::ORDERING);
    w[at.statuscode].assign_text(vocabulary::START);
    w[at.trail].assign_text("1");
    fill_own_fields(rec, r);
}

// Searches by order number and request number in the sequence the caller chooses. A record found
// by request number is rejected if it already names a different order: number 12 filed for order
// A1 does not match a reply for order B2. When nothing fits, a blank record is returned with known
// false, and it is not filed here.
OrderBook::Found OrderBook::find_order(const std::string& seq, const std::string& orderno, Lookup lookup) const {
    Found out;
    auto by_orderno = [&] {
        if (!out.rec && !orderno.empty()) out.rec = orderno_data_->find(orderno);
    };
    if (lookup == Lookup::OrdernoFirst) by_orderno();
    if (!out.rec && !seq.empty()) {
        out.rec = seq_data_->find(seq);
        if (out.rec && carries_other_orderno(*out.rec, orderno)) out.rec = nullptr;
        out.by_seq = out.rec != nullptr;
    }
    if (lookup == Lookup::SeqFirst) by_orderno();
    out.known = out.rec != nullptr;
    if (!out.known) out.rec = new_order_record();
    return out;
}

// Empty keys are skipped, since an entry under an empty key would make unrelated messages without
// a number meet in one record.
void OrderBook::file_new(const RecordPtr& rec, const std::string& seq, const std::string& network,
                         const std::string& orderno) {
    if (!seq.empty()) seq_data_->put_new(seq, rec);
    if (!network.empty()) networkid_data_->put_new(network, rec);
    if (!orderno.empty()) orderno_data_->put_new(orderno, rec);
}

// Handles an order that got a second record before its own request was answered. The state is
// copied into the caller's working values only; the returned record is what adopt needs to
// redirect the registries.
RecordPtr OrderBook::join_same_order(const Found& got, const std::string& orderno, std::vector<Value>& w) const {
    // Only a new order's own record that is still waiting for its first
    // answer: a record that names an order already, or a request answered
    // already (refused, or failed), is not joined to another by its number.
    if (!got.by_seq || orderno.empty() || w[layout_.orderno].truthy() || !w[layout_.statuscode].is(vocabulary::START))
        return nullptr;
    RecordPtr other = orderno_data_->find(orderno);
    if (!other || other == got.rec) return nullptr;
    // The other record knows the order as the server does.
    const BookLayout& at = layout_;
    const std::vector<Value>& o = other->values();
    // Only quantities and status are taken over. If the other record shows 2 filled and 3 working,
    // w shows the same, while price and the remaining fields stay those of the request.
    for (const std::size_t i : {at.matchqty, at.nomatchqty, at.delqty, at.orderstatus, at.statuscode}) w[i] = o[i];
    return other;
}

// Makes rec the one record found for the order. A network number is redirected only where it still
// leads to the replaced record, so an entry held by a third record stays. The numbers are read
// from the records themselves, so rec's values must be assigned before this call for its own
// number to count.
void OrderBook::adopt(const RecordPtr& rec, const RecordPtr& other, const std::string& orderno) {
    orderno_data_->put(orderno, rec);
    for (const Record* r : {other.get(), rec.get()}) {
        const std::string network = key_of(r->get(layout_.networkid));
        if (!network.empty() && networkid_data_->find(network) == other) networkid_data_->put(network, rec);
    }
}

// A conflict needs both numbers: a record that has no order number yet, or a message without one,
// is compatible with anything.
bool OrderBook::carries_other_orderno(const Record& rec, const std::string& orderno) const {
    const Value& own = rec.get(layout_.orderno);
    return !orderno.empty() && own.truthy() && key_of(own) != orderno;
}

// Announces that the record for this number is about to be filed, which makes lock_answer hold
// back answers to it. Takes the state mutex itself, so the caller must not hold it.
void OrderBook::begin_filing(const std::string& seq) {
    std::lock_guard g(state_mutex());
    filing_.push_back(seq);
}

void OrderBook::end_filing(const std::string& seq) noexcept {
    {
        std::lock_guard g(state_mutex());
        for (auto it = filing_.begin(); it != filing_.end(); ++it)
            if (*it == seq) {
                // Removes one entry per call, so each begin_filing needs its own end_filing before
                // waiting answers go on.
                filing_.erase(it);
                break;
            }
    }
    // Waiters may be waiting for different numbers, so all are woken and each checks its own
    // condition again.
    filed_.notify_all();
}

// Reads the list without locking, so the state mutex must be held. An empty number is never being
// filed, which lets answers without one pass at once.
bool OrderBook::filing(std::string_view seq) const noexcept {
    if (seq.empty()) return false;
    for (const std::string& s : filing_)
        if (s == seq) return true;
    return false;
}

// Returns with the state mutex held, and the caller applies its answer under that same lock, so no
// filing can start between the check and the update.
std::unique_lock<std::mutex> OrderBook::lock_answer(std::string_view seq, std::string_view also) {
    std::unique_lock g(state_mutex());
    seq = strip(seq);
    also = strip(also);
    auto filed = [&] { return !filing(seq) && !filing(also); };
    if (!filing_.empty() && !filed()) {
        if (t_no_filing_wait) throw WouldWait{};
        // The wait releases the mutex while sleeping; otherwise end_filing could not remove the
        // number and neither side would get on.
        filed_.wait(g, filed);
    }
    return g;
}

std::optional<OrderBook::Applied> OrderBook::apply_frame_at_once(std::string_view frame) {
    // Restores the earlier value rather than false, so that a nested call keeps the outer one's
    // setting, and does so on exceptions too.
    struct NoWait {
        bool was = t_no_filing_wait;
        NoWait() { t_no_filing_wait = true; }
        ~NoWait() { t_no_filing_wait = was; }
    } no_wait;
    try {
        return apply_frame(frame);
    } catch (const WouldWait&) {
        return std::nullopt;
    }
}

// Needs the state mutex held by the caller. The record is filled completely before it enters the
// registry, so a lookup cannot meet it half written.
void OrderBook::file_new_order(const Sent& sent, std::span<const Value> r) {
    Record& rec = *sent.undo.record;
    fill_new_record(rec, r, sent.seq);
    rec.touch();
    seq_data_->put(sent.seq, sent.undo.record);
}

OrderBook::Sent OrderBook::send(std::span<const Value> r, SendOptions options) {
    if (r.size() != layout_.request->size())
        throw std::invalid_argument(std::string(layout_.request->qualname) + " has " +
                                    std::to_string(layout_.request->size()) + " fields");
    // The body goes into the frame at once: its buffer is the thread's, kept for the next request.
    thread_local std::string body;
    body.clear();
    append_checked_request_body(body, r, *layout_.request);
    // Checked before a number is drawn, so an oversized request does not use one up: 65535 bytes
    // pass, 65536 do not.
    if (body.size() > 0xFFFF) throw std::length_error("委託電文超過 65535 位元組");

    Sent out;
    out.seq = next_number();
    if (options.keep_plain) {
        auto frames = wire::service::msg(layout_.function, out.seq, body);
        out.frame = std::move(frames.first);
        out.plain = std::move(frames.second);
    } else {
        out.frame = wire::service::msg_rotated(layout_.function, out.seq, body);
    }

    const std::string_view ex = code_of(r[layout_.request_kind]);
    if (ex == vocabulary::NEW_ORDER) {
        // The new order's record, filled before anyone else can see it.
        out.undo.kind = SendUndo::Kind::New;
        out.undo.seq = out.seq;
        out.undo.record = take_stock();
        // The record is handed back unfilled and unfiled, so until file_new_order runs, an answer
        // with this number would not find it.
        if (options.defer_record) {
            out.record_pending = true;
            return out;
        }
        std::lock_guard g(state_mutex());
        file_new_order(out, r);
        return out;
    }
    Change kind;
    if (ex == vocabulary::CANCEL_ORDER)
        kind = Change::Cancel;
    else if (ex == vocabulary::CHANGE_ORDER || ex == "M")
        kind = Change::Price;
    else if (ex == vocabulary::DELETE_ORDER)
        kind = Change::Reduce;
    else
        return out;  // recorded nowhere

    std::lock_guard g(state_mutex());
    const std::string key = key_of(r[layout_.request_orderno]);
    RecordPtr rec = orderno_data_->find(key);
    // The number is already used by now, but no registry or record has been changed, so an unknown
    // order number leaves only a gap in the numbering.
    if (!rec) throw MissingKey(key);
    const std::vector<Value> before = rec->values();
    // The change is made on a copy, so an exception from mark_change leaves the record as it was.
    std::vector<Value> w = before;
    const auto& amended = layout_.amended;
    // before and after are stored by position in the amended list, not by field index; revert
    // walks the same list to pair them.
    for (std::size_t k = 0; k < amended.size(); ++k) out.undo.before[k] = w[amended[k]];
    mark_change(w, r, kind);
    for (std::size_t k = 0; k < amended.size(); ++k) out.undo.after[k] = w[amended[k]];
    rec->assign(std::move(w));
    rec->touch();
    // Amendments go into a registry of their own, which is how apply_error tells a refused change
    // from a refused new order.
    new_seq_data_->put(out.seq, rec);
    if (kind == Change::Price) changes_.add(out.seq, rec, before, rec->values());
    out.undo.kind = SendUndo::Kind::Amend;
    out.undo.seq = out.seq;
    out.undo.record = std::move(rec);
    return out;
}

// Returns null, with nothing changed, for an empty number or one found in neither registry.
RecordPtr OrderBook::apply_error(std::string_view returncode, std::string_view message, std::string_view seq) {
    const std::string key(strip(seq));
    if (key.empty()) return nullptr;
    const auto g = lock_answer(key);
    RecordPtr rec = seq_data_->find(key);
    // Settled before the second lookup fills rec, as afterwards the two cases could no longer be
    // told apart.
    const bool amendment = !rec;
    if (!rec) rec = new_seq_data_->find(key);
    if (!rec) return nullptr;
    std::vector<Value> w = rec->values();
    w[layout_.orderstatus] = Value::text(error_status(returncode, message));
    w[layout_.statuscode] = Value::text(vocabulary::ERROR_CODE);
    w[layout_.mdate] = Value::text(local_clock().stamp_text());
    // A refused change leaves the order's price, type and condition as they were.
    if (amendment) changes_.restore(w, *rec, key);
    rec->assign(std::move(w));
    rec->touch();
    return rec;
}

// Takes back what send recorded. For a new order the registry entry goes only if it still holds
// this record; for an amendment each field goes back only if it still has the value the request
// set, so a reply applied meanwhile is kept.
void OrderBook::revert(const SendUndo& undo) {
    if (undo.kind == SendUndo::Kind::None || !undo.record) return;
    std::lock_guard g(state_mutex());
    Record& rec = *undo.record;
    if (undo.kind == SendUndo::Kind::New) {
        seq_data_->erase_if_holds(undo.seq, &rec);
        return;
    }
    std::vector<Value> w = rec.values();
    for (std::size_t k = 0; k < layout_.amended.size(); ++k) {
        const std::size_t i = layout_.amended[k];
        // The trail grows by appending, so comparing it whole would miss the request's part once a
        // reply has added to it. With "12" before, "121" after the request and "1212" now, the
        // appended "2" is kept behind the old trail, giving "122".
        if (i == layout_.trail) {
            // Markers appended since the request stay behind the old trail.
            const std::string* now = w[i].text_if();
            const std::string* set = undo.after[k].text_if();
            const std::string* old = undo.before[k].text_if();
            if (now && set && old && now->compare(0, set->size(), *set) == 0)
                w[i] = Value::text(*old + now->substr(set->size()));
            else if (w[i] == undo.after[k])
                w[i] = undo.before[k];
        } else if (w[i] == undo.after[k] && w[i].kind() == undo.after[k].kind()) {
            w[i] = undo.before[k];
        }
    }
    rec.assign(std::move(w));
    // Both entries go with the undo, so a late answer with this number no longer reaches the
    // order.
    new_seq_data_->erase_if_holds(undo.seq, &rec);
    changes_.forget(undo.seq, rec);
}

// Builds the new registries from the reloaded rows and returns how many order numbers those rows
// added. Entries in neither the rows, a failed account nor the recently touched records disappear.
// The registries by request number are left alone.
std::size_t OrderBook::install_working_orders(std::uint64_t since, std::span<const ReloadBatch> batches) {
    auto orderno = std::make_shared<RecordMap>(layout_.order);
    auto network = std::make_shared<RecordMap>(layout_.order);
    std::lock_guard g(state_mutex());
    const auto old_orderno = orderno_data_->entries();
    const auto old_network = networkid_data_->entries();
    std::size_t count = 0;
    for (const ReloadBatch& b : batches) {
        // A failed batch says nothing about its account, so that account's old entries are carried
        // over instead of being lost.
        if (!b.ok) {
            for (const auto& [k, rec] : old_orderno)
                if (key_of(rec->get(layout_.account)) == b.actno) orderno->put_new(k, rec);
            for (const auto& [k, rec] : old_network)
                if (key_of(rec->get(layout_.account)) == b.actno) network->put_new(k, rec);
            continue;
        }
        for (const RecordPtr& rec : b.rows) {
            const Value& no = rec->get(layout_.orderno);
            if (!no.truthy()) continue;
            const std::string key = key_of(no);
            // Tested before the put, so two rows with the same order number count once, while the
            // later row is the one kept.
            if (!orderno->contains(key)) ++count;
            orderno->put(key, rec);
            const Value& net = rec->get(layout_.networkid);
            if (net.truthy()) network->put(key_of(net), rec);
        }
    }
    // Runs after the rows so that it overrides them: a record touched at or after since may be
    // newer than the reloaded row. With since 50, a record touched at 50 is kept.
    for (const auto& [k, rec] : old_orderno)
        if (rec->touched() >= since) orderno->put(k, rec);
    for (const auto& [k, rec] : old_network)
        if (rec->touched() >= since) network->put(k, rec);
    orderno_data_ = std::move(orderno);
    networkid_data_ = std::move(network);
    return count;
}

}  // namespace varnex::order
