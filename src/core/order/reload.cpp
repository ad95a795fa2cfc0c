/*
 * Rebuilds both registries aside from history batches and current entries, then swaps them in
 * under one hold of state_mutex(). The batches go in first and the records touched by live events
 * last, so the live ones win.
 */
#include "core/order/reload.h"

#include <mutex>

#include "core/order/fieldops.h"

namespace varnex::order {

std::size_t install_working_orders(RecordMapPtr& orderno_data, RecordMapPtr& networkid_data,
                                   const ReloadFields& at, std::uint64_t since,
                                   std::span<const ReloadBatch> batches) {
    std::lock_guard g(state_mutex());
    auto orderno = std::make_shared<RecordMap>(orderno_data->holds());
    auto network = std::make_shared<RecordMap>(networkid_data->holds());
    const auto old_orderno = orderno_data->entries();
    const auto old_network = networkid_data->entries();
    std::size_t count = 0;
    for (const ReloadBatch& b : batches) {
        if (!b.ok) {
            // put_new leaves a row alone that an earlier batch entered under the same key.
            for (const auto& [k, rec] : old_orderno)
                if (key_of(rec->get(at.investoracno)) == b.actno) orderno->put_new(k, rec);
            for (const auto& [k, rec] : old_network)
                if (key_of(rec->get(at.investoracno)) == b.actno) network->put_new(k, rec);
            continue;
        }
        for (const RecordPtr& rec : b.rows) {
            const Value& no = rec->get(at.orderno);
            if (!no.truthy()) continue;
            const std::string key = key_of(no);
            // Counts distinct keys: two rows with one number add 1, and a key carried over from a
            // failed account adds nothing.
            if (!orderno->contains(key)) ++count;
            orderno->put(key, rec);
            const Value& net = rec->get(at.networkid);
            if (net.truthy()) network->put(key_of(net), rec);
        }
    }
    // Must follow the batches, because put overwrites. With since at 6, a record stamped 6
    // replaces the row; one stamped 5 does not.
    for (const auto& [k, rec] : old_orderno)
        if (rec->touched() >= since) orderno->put(k, rec);
    for (const auto& [k, rec] : old_network)
        if (rec->touched() >= since) network->put(k, rec);
    orderno_data = std::move(orderno);
    networkid_data = std::move(network);
    return count;
}

}  // namespace varnex::order
