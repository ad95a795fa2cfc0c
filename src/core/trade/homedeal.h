// The domestic order client: the common order client's steps
// (core/trade/orderclient.h) with the domestic table, request rules and
// frame checks (core/trade/homeentry.h) over the domestic order book
// (core/order/home.h).
#pragma once

#include "core/order/home.h"
#include "core/trade/orderclient.h"

namespace varnex::trade {

// The fields of the caller's DOrderObject and DReplaceObject that the client
// reads, in the order of their names in the table.
namespace home_order {
enum : std::size_t {
    note, actno, productid, subactno, bs, ordertype, price, orderqty, ordercondition, opencloseflag, homedeal
};
}
namespace home_change {
enum : std::size_t { note, actno, orderno, replacetype, orderqty, ordertype, price, ordercondition };
}

const OrderTable& home_order_table();

class Homedeal final : public OrderClientOf<order::home::HomeOrderBook> {
public:
    static constexpr const char* kLogFile = "homedeal.txt";

    explicit Homedeal(order::home::HomeOrderBook& book) noexcept : OrderClientOf(home_order_table(), book) {}

protected:
    void new_order(OrderCall& call, OrderHost& host, order::RequestFields& out) override;
    void change(OrderCall& call, OrderHost& host, const order::Value& kind, const order::Value& orderno,
                const order::Value& actno, const order::Record& stored, order::RequestFields& out) override;
};

}  // namespace varnex::trade
