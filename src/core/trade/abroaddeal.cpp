/*
 * Supplies what is specific to the abroad order client: a table of keys, labels, routes and field
 * positions, and the builders of its new-order and change requests. Both builders fill an
 * abroad::Request inside a lambda and hand it to RequestFields together with fields_of, which
 * exposes the request's values. A new order takes its contract fields from the caller's object,
 * while a change takes them from the stored order and reads that record under the order-state
 * lock.
 */
#include "core/trade/abroaddeal.h"

#include <algorithm>

#include "core/order/fieldops.h"

namespace varnex::trade {

namespace abroad = order::abroad;
namespace req = abroad::req;
namespace ord = abroad::ord;
using order::Value;

namespace {

// The keys of the history rows, in the records' field order (every field of
// FOrderReply but op; of FMatchReply but productkind and mdate).
constexpr const char* kReplyKeys[] = {
    "brokerid",      "investoracno", "networkid",     "ordertime",     "orderno",          "subact",
    "productkind",   "exchange",     "symbol",        "maturitymonthyear", "putorcall",     "strikeprice",
    "symbol2",       "maturitymonthyear2", "putorcall2", "strikeprice2", "side1",           "side2",
    "bs",            "ordertype",    "price",         "stopprice",     "orderqty",         "nomatchqty",
    "matchqty",      "delqty",       "pricebase",     "ordercondition", "opencloseflag",   "ae",
    "odrsrc",        "odrmedia",     "order_src",     "tradedate",     "note",             "aeflag",
    "loginid",       "mdate",        "orderstatus",   "statuscode",    "seq",              "rawstatus"};
// The order matters here as in the reply keys: a key added, dropped or moved has to be matched in
// the record's fields.
constexpr const char* kMatchKeys[] = {
    "brokerid", "investoracno", "networkid", "matchtime", "orderno",  "subact",    "exchange", "symbol",
    "maturitymonthyear", "putorcall", "strikeprice", "symbol2", "maturitymonthyear2", "putorcall2",
    "strikeprice2", "side1",    "side2",     "bs",        "matchprice", "matchqty", "matchseq", "pricebase", "note"};

// The span only points into the request, so it is valid no longer than the request itself.
std::span<Value> fields_of(abroad::Request& r) { return r.f; }

// The working-order reload's numbers: price and stop price floats, the
// quantities and the price base integers.
constexpr std::size_t kFloats[] = {ord::price, ord::stopprice};
constexpr std::size_t kInts[] = {ord::orderqty, ord::nomatchqty, ord::matchqty, ord::delqty, ord::pricebase};

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The arrays it names have static storage too. The two history queries differ on
// failure: replies log first and then report, fills report first.
const OrderTable& abroad_order_table() {
    static const OrderTable table{
        .log_file = Abroaddeal::kLogFile,
        .host_key = "abroaddeal_default_serverip",
        .port_key = "abroaddeal_default_serverport",
        .permission = "auth_abroaddeal",
        .limit_key = "abroaddeal_limit_counts",
        .server_list_key = "abroaddeal_server_list",
        .order_label = "order",
        .order_failure = "orderSend",
        .order_prefix = "order ",
        .order_failure_form = OrderFailure::Bare,
        .replace_label = "replace_order",
        .order_fields = abroad_order::kNames,
        .change_fields = abroad_change::kNames,
        .sign_id = req::id,
        .sign_text = req::oridata,
        .sign_data = req::signdata,
        .sign_marker = "New",
        .replies = {.label = "query_reply",
                    .refusal = "query_reply - ",
                    .failure_order = client::FailureOrder::LogFirst,
                    .path = "/FOrderReply?investorNo=",
                    .keys = kReplyRouteKeys,
                    .row_keys = kReplyKeys},
        .fills = {.label = "query_match",
                  .refusal = "query_match - Exception ",
                  .failure_order = client::FailureOrder::ReportFirst,
                  .path = "/FMatchReply?investorNo=",
                  .keys = kMatchRouteKeys,
                  .row_keys = kMatchKeys},
        .working = {.floats = kFloats,
                    .ints = kInts,
                    .orderno = ord::orderno,
                    .statuscode = ord::statuscode,
                    .trail = ord::rawstatus},
        .callback_failure = client::CallbackFailure::Object,
    };
    return table;
}

// Derives the product kind from which symbols are filled and whether the deciding putorcall is
// "F". An empty symbol2 leaves the choice to putorcall: "F" gives "1", anything else "2". A filled
// symbol2 leaves it to putorcall2 alone: "F" gives "3", anything else "4", whatever putorcall
// holds.
std::string_view Abroaddeal::wire_product_kind(const Value& symbol2, const Value& putorcall,
                                               const Value& putorcall2) noexcept {
    if (!symbol2.is("")) return putorcall2.is("F") ? "3" : "4";
    return putorcall.is("F") ? "1" : "2";
}

bool Abroaddeal::product_listed(OrderCall& call) {
    return call.listed(abroad_order::exchange, abroad_order::symbol);
}

// Builds the request of a new order from the caller's object. In each pair of kCopies the first
// position belongs to the request and the second to the order object; the two numberings are
// separate, so a swapped pair would still compile but move the wrong field.
void Abroaddeal::new_order(OrderCall& call, OrderHost& host, order::RequestFields& out) {
    namespace f = abroad_order;
    // The request's fields in the order the caller's object gives them.
    static constexpr std::pair<std::size_t, std::size_t> kCopies[] = {
        {req::investoracno, f::actno},
        {req::subact, f::subactno},
        {req::exchange, f::exchange},
        {req::symbol, f::symbol},
        {req::maturitymonthyear, f::maturitymonthyear},
        {req::putorcall, f::putorcall},
        {req::strikeprice, f::strikeprice},
        {req::side1, f::side1},
        {req::symbol2, f::symbol2},
        {req::maturitymonthyear2, f::maturitymonthyear2},
        {req::putorcall2, f::putorcall2},
        {req::strikeprice2, f::strikeprice2},
        {req::side2, f::side2},
        {req::bs, f::bs},
        {req::ordertype, f::ordertype},
        {req::price, f::price},
        {req::stopprice, f::stopprice},
        {req::orderqty, f::orderqty},
        {req::ordercondition, f::ordercondition},
    };
    // The lambda captures the call and the host by reference, so it must run before this method
    // returns. With homedeal "Y" the flag "2" is sent and the caller's opencloseflag is not even
    // read.
    auto make = [&] {
        abroad::Request r;
        r[req::exectype] = Value::text(abroad::NEW_ORDER);
        r[req::brokerid] = call.company();
        for (const auto& [to, from] : kCopies) call.field_into(from, r[to]);
        // Must follow the copy loop, because it reads symbol2, putorcall and putorcall2 from the
        // request just filled.
        r[req::productkind] = Value::text(wire_product_kind(r[req::symbol2], r[req::putorcall], r[req::putorcall2]));
        // A day trade is always sent with the open/close flag "2".
        r[req::opencloseflag] = call.field(f::homedeal).is("Y") ? Value::text("2") : call.field(f::opencloseflag);
        r[req::pricebase] = Value::integer(0);
        r[req::note] = call.field(f::note);
        r[req::loginid] = host.userid_value();
        return r;
    };
    out.make(make, fields_of);
}

// Builds the request that changes or reduces a stored order. What comes from the caller depends on
// the kind: CHANGE_ORDER takes order type, price and condition, DELETE_ORDER takes the quantity,
// and the rest of these four come from the stored order. Stop price and note are the caller's for
// every kind.
void Abroaddeal::change(OrderCall& call, OrderHost& host, const Value& kind, const Value& orderno, const Value& actno,
                        const order::Record& stored, order::RequestFields& out) {
    namespace f = abroad_change;
    // The stored order's product and account fields, as the request carries them.
    static constexpr std::pair<std::size_t, std::size_t> kStored[] = {
        {req::productkind, ord::productkind},
        {req::brokerid, ord::brokerid},
        {req::subact, ord::subact},
        {req::exchange, ord::exchange},
        {req::symbol, ord::symbol},
        {req::maturitymonthyear, ord::maturitymonthyear},
        {req::putorcall, ord::putorcall},
        {req::strikeprice, ord::strikeprice},
        {req::side1, ord::side1},
        {req::symbol2, ord::symbol2},
        {req::maturitymonthyear2, ord::maturitymonthyear2},
        {req::putorcall2, ord::putorcall2},
        {req::strikeprice2, ord::strikeprice2},
        {req::side2, ord::side2},
        {req::bs, ord::bs},
    };
    const bool change = kind.is(abroad::CHANGE_ORDER), reduce = kind.is(abroad::DELETE_ORDER);
    // The caller's values first (reading them may call into the interpreter),
    // then the stored order's under the order-state lock.
    Value ordertype, price, ordercondition, orderqty;
    if (change) {
        ordertype = call.field(f::ordertype);
        price = call.field(f::price);
        ordercondition = call.field(f::ordercondition);
    }
    // Read only for a reduction; a price change sends the stored orderqty, so a quantity the
    // caller set on it has no effect.
    if (reduce) orderqty = call.field(f::orderqty);
    Value stopprice = call.field(f::stopprice);
    Value note = call.field(f::note);
    Value loginid = host.userid_value();
    // Runs once at most with the right values: the caller's values are moved into the request, and
    // a second run would find them moved from.
    auto make = [&] {
        abroad::Request r;
        // Held until the request is complete, so all stored fields come from one state of the
        // order. Nothing below asks the call or the host for a value, which keeps interpreter
        // calls out of the lock.
        std::lock_guard g(order::state_mutex());
        r[req::orderno] = orderno;
        r[req::exectype] = kind;
        r[req::investoracno] = actno;
        // The product kind is copied as stored, not derived again as for a new order.
        for (const auto& [to, from] : kStored) r[to] = stored.get(from);
        r[req::ordertype] = change ? std::move(ordertype) : stored.get(ord::ordertype);
        r[req::price] = change ? std::move(price) : stored.get(ord::price);
        // To reduce an order with a stored orderqty of 5 by a caller's value of 2, the request
        // carries 2; any other kind carries 5.
        r[req::orderqty] = reduce ? std::move(orderqty) : stored.get(ord::orderqty);
        r[req::ordercondition] = change ? std::move(ordercondition) : stored.get(ord::ordercondition);
        r[req::pricebase] = Value::integer(0);
        r[req::stopprice] = std::move(stopprice);
        r[req::note] = std::move(note);
        r[req::loginid] = std::move(loginid);
        return r;
    };
    out.make(make, fields_of);
}

}  // namespace varnex::trade
