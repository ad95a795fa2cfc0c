#include "core/order/book.h"

namespace varnex::order {

namespace {

std::string key_of(const Value& v) { return v.is_text() ? *v.text_if() : v.render(); }

}  // namespace

OrderBook::OrderBook(const BookLayout& layout)
    : layout_(layout),
      seq_data_(std::make_shared<RecordMap>(layout.order)),
      new_seq_data_(std::make_shared<RecordMap>(layout.order)),
      orderno_data_(std::make_shared<RecordMap>(layout.order)),
      match_data_(std::make_shared<RecordMap>(layout.fill)),
      networkid_data_(std::make_shared<RecordMap>(layout.order)) {}

RecordPtr OrderBook::take_stock() {
    RecordPtr rec;
    {
        std::lock_guard s(stock_mu_);
        rec = std::move(stock_);
    }
    return rec ? rec : new_order_record();
}

void OrderBook::stock_record() {
    {
        std::lock_guard s(stock_mu_);
        if (stock_) return;
    }
    RecordPtr rec = new_order_record();
    std::lock_guard s(stock_mu_);
    if (!stock_) stock_ = std::move(rec);
}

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
    new_seq_data_->erase_if_holds(undo.seq, &rec);
    forget_request(undo);
}

std::size_t OrderBook::install_working_orders(std::uint64_t since, std::span<const ReloadBatch> batches) {
    auto orderno = std::make_shared<RecordMap>(layout_.order);
    auto network = std::make_shared<RecordMap>(layout_.order);
    std::lock_guard g(state_mutex());
    const auto old_orderno = orderno_data_->entries();
    const auto old_network = networkid_data_->entries();
    std::size_t count = 0;
    for (const ReloadBatch& b : batches) {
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
            if (!orderno->contains(key)) ++count;
            orderno->put(key, rec);
            const Value& net = rec->get(layout_.networkid);
            if (net.truthy()) network->put(key_of(net), rec);
        }
    }
    for (const auto& [k, rec] : old_orderno)
        if (rec->touched() >= since) orderno->put(k, rec);
    for (const auto& [k, rec] : old_network)
        if (rec->touched() >= since) network->put(k, rec);
    orderno_data_ = std::move(orderno);
    networkid_data_ = std::move(network);
    return count;
}

}  // namespace varnex::order
