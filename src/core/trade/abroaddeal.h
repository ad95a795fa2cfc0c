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
// reads, in the order of their names in the table.
namespace abroad_order {
enum : std::size_t {
    note, actno, subactno, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1, symbol2,
    maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price, stopprice, orderqty, ordercondition,
    opencloseflag, homedeal
};
}
namespace abroad_change {
enum : std::size_t { note, actno, orderno, replacetype, ordertype, price, ordercondition, orderqty, stopprice };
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
