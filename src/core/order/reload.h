// Installing reloaded working orders into an order book's registries, for
// the order books of both markets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/order/record.h"

namespace varnex::order {

// The history's working orders of one account, built aside.
struct ReloadBatch {
    std::string actno;
    bool ok = false;              // the account's history query succeeded
    std::vector<RecordPtr> rows;  // its working orders, numbers already made numeric
};

// Where the order-state records keep the fields the install reads.
struct ReloadFields {
    std::size_t investoracno, orderno, networkid;
};

// Makes new order-number and network-id registries from the batches and puts
// them in place of `orderno_data` and `networkid_data`. An account whose query
// failed keeps its current entries, and a record that a live event touched at
// or after `since` (event_stamp() read before the queries) keeps its place
// over the history's row. Rows without an order number are skipped. Returns
// how many order numbers the rows entered. Takes state_mutex().
std::size_t install_working_orders(RecordMapPtr& orderno_data, RecordMapPtr& networkid_data,
                                   const ReloadFields& at, std::uint64_t since,
                                   std::span<const ReloadBatch> batches);

}  // namespace varnex::order
