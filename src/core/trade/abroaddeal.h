// The foreign order client: the common order client's steps
// (core/trade/orderclient.h) with the foreign table and request rules over
// the foreign order book (core/order/abroad.h).
//
// What differs from the domestic client: order() checks the product against
// the foreign catalogue right after its begin line, reports its refusals with
// the head "order " and its signing and sending failures as they are; a
// request carries two legs, a stop price and the price base 0; signing marks
// the request "New" instead of naming the signer.
#pragma once

#include "core/order/abroad.h"
#include "core/trade/orderclient.h"

namespace varnex::trade {

// The fields of the caller's FOrderObject and FReplaceObject that the client
// reads, in the table's order.
#define VARNEX_ABROAD_ORDER_FIELDS(F)                                                                         \
    F(note) F(actno) F(subactno) F(exchange) F(symbol) F(maturitymonthyear) F(putorcall) F(strikeprice) F(side1) \
        F(symbol2) F(maturitymonthyear2) F(putorcall2) F(strikeprice2) F(side2) F(bs) F(ordertype) F(price)      \
            F(stopprice) F(orderqty) F(ordercondition) F(opencloseflag) F(homedeal)
#define VARNEX_ABROAD_CHANGE_FIELDS(F) \
    F(note) F(actno) F(orderno) F(replacetype) F(ordertype) F(price) F(ordercondition) F(orderqty) F(stopprice)
namespace abroad_order {
VARNEX_CALLER_FIELDS(VARNEX_ABROAD_ORDER_FIELDS)
static_assert(order_fields_lead(kNames));
}
namespace abroad_change {
VARNEX_CALLER_FIELDS(VARNEX_ABROAD_CHANGE_FIELDS)
static_assert(change_fields_lead(kNames));
}

const OrderTable& abroad_order_table();

class Abroaddeal final : public OrderClientOf<order::abroad::AbroadOrderBook> {
public:
    static constexpr const char* kLogFile = "abroaddeal.txt";

    explicit Abroaddeal(order::abroad::AbroadOrderBook& book) noexcept : OrderClientOf(abroad_order_table(), book) {}

    // The product kind a new order's request carries: one leg ("1" futures,
    // "2" other) or two ("3" when the second leg is futures, "4" other).
    static std::string_view wire_product_kind(const order::Value& symbol2, const order::Value& putorcall,
                                              const order::Value& putorcall2) noexcept;

protected:
    bool product_listed(OrderCall& call) override;
    void new_order(OrderCall& call, OrderHost& host, order::RequestFields& out) override;
    void change(OrderCall& call, OrderHost& host, const order::Value& kind, const order::Value& orderno,
                const order::Value& actno, const order::Record& stored, order::RequestFields& out) override;
};

}  // namespace varnex::trade
