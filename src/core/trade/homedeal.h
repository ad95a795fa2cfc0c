// The domestic order client: the common order client's steps
// (core/trade/orderclient.h) with the domestic table, request rules and
// frame checks (core/trade/homeentry.h) over the domestic order book
// (core/order/home.h).
#pragma once

#include "core/order/home.h"
#include "core/trade/orderclient.h"

namespace varnex::trade {

// The fields of the caller's DOrderObject and DReplaceObject that the client
// reads, in the table's order.
#define VARNEX_HOME_ORDER_FIELDS(F)                                                                          \
    F(note) F(actno) F(productid) F(subactno) F(bs) F(ordertype) F(price) F(orderqty) F(ordercondition) \
        F(opencloseflag) F(homedeal)
#define VARNEX_HOME_CHANGE_FIELDS(F) \
    F(note) F(actno) F(orderno) F(replacetype) F(orderqty) F(ordertype) F(price) F(ordercondition)
namespace home_order {
VARNEX_CALLER_FIELDS(VARNEX_HOME_ORDER_FIELDS)
static_assert(order_fields_lead(kNames));
}
namespace home_change {
VARNEX_CALLER_FIELDS(VARNEX_HOME_CHANGE_FIELDS)
static_assert(change_fields_lead(kNames));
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
