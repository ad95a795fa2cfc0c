/*
 * Holds the domestic rules for finishing a new order's request and for building a change request
 * out of the caller's amendment and the stored record. Both only fill request slots; signing and
 * sending come later, in the common client.
 */
#include "core/trade/homeentry.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "core/link/link.h"
#include "core/order/fieldops.h"
#include "core/order/textops.h"
#include "core/util/rotation.h"
#include "core/wire/frame.h"

namespace varnex::trade::homeentry {

namespace home = order::home;
using order::Value;

namespace {

}  // namespace

// ---- requests ------------------------------------------------------------------

void complete_new_order(std::span<Value> r, const Value& homedeal) {
    r[home::req::exectype] = Value::text(home::NEW_ORDER);
    r[home::req::orderno] = Value::text("");
    // A day trade is always sent with the open/close flag "2".
    if (homedeal.is("Y")) r[home::req::opencloseflag] = Value::text("2");
}

home::Request amendment_request(const Amendment& in, const order::Record& stored) {
    namespace ord = home::ord;
    home::Request r;
    // replace_order has let go of this lock since it found the record, so it is taken again here
    // and kept for all the reads. That way the stored fields of one request come from a single
    // state of the order.
    std::lock_guard g(order::state_mutex());
    r[home::req::orderno] = in.orderno;
    r[home::req::exectype] = in.replacetype;
    r[home::req::productkind] = stored.get(ord::productkind);
    r[home::req::brokerid] = stored.get(ord::brokerid);
    r[home::req::investoracno] = in.actno;
    r[home::req::subact] = stored.get(ord::subact);
    r[home::req::productid] = stored.get(ord::productid);
    r[home::req::bs] = stored.get(ord::bs);
    // With a stored price of 100 and quantity 5, a change to 101 sends 101 and 5, a reduce by 2
    // sends 100 and 2, and a cancel sends 100 and 5.
    const bool change = in.replacetype.is(home::CHANGE_ORDER), reduce = in.replacetype.is(home::DELETE_ORDER);
    r[home::req::ordertype] = change ? in.ordertype : stored.get(ord::ordertype);
    r[home::req::price] = change ? in.price : stored.get(ord::price);
    r[home::req::orderqty] = reduce ? in.orderqty : stored.get(ord::orderqty);
    r[home::req::ordercondition] = change ? in.ordercondition : stored.get(ord::ordercondition);
    r[home::req::note] = in.note;
    r[home::req::loginid] = in.loginid;
    return r;
}

}  // namespace varnex::trade::homeentry
