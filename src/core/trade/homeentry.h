// The domestic order client's own rules around the order book: the requests
// that order entry and order changes build.
//
// Nothing here touches the Python interpreter; the binding reads the caller's
// objects into order::Values and hands them over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/order/home.h"

namespace varnex::trade::homeentry {

// ---- requests ------------------------------------------------------------------

// A new order's request, its caller's fields already in their slots (filled
// in place: nothing is moved twice on the way to the wire): sets the request
// kind and the empty order number, and sends a day trade (`homedeal` "Y")
// with the open/close flag "2".
void complete_new_order(std::span<order::Value> request, const order::Value& homedeal);

// What an order change takes from the caller's change object and the session.
struct Amendment {
    order::Value replacetype, orderno, actno, note, orderqty, ordertype, price, ordercondition;
    order::Value loginid;
};
// The change request of `in` for the order whose stored record is `stored`
// (read under the order-state lock): cancel "4" resends the stored type,
// price, quantity and condition; reduce "5" sends the caller's quantity;
// change "m" the caller's type, price and condition.
order::home::Request amendment_request(const Amendment& in, const order::Record& stored);

}  // namespace varnex::trade::homeentry
