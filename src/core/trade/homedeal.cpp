/*
 * Supplies what the common order client needs for domestic orders: one constant table of labels,
 * keys and slot numbers, and two hooks that turn the caller's fields into a home::Request. The
 * common steps call a hook once the opening checks have passed, then sign and send whatever it
 * left in the request. Rules that depend on the kind of request are left to homeentry. The hooks
 * keep no state between calls, and a caller's text that cannot be encoded leaves them as an
 * exception that the common steps turn into a refusal.
 */
#include "core/trade/homedeal.h"

#include <algorithm>
#include <span>

#include "core/product/productid.h"
#include "core/trade/homeentry.h"

namespace varnex::trade {

namespace home = order::home;
using order::Value;

namespace {

// The keys of the history rows, in the records' field order.
constexpr const char* kReplyKeys[] = {
    "brokerid",    "investoracno", "networkid",  "ordertime",      "orderno",       "subact",   "productkind",
    "productid",   "bs",           "ordertype",  "price",          "orderqty",      "nomatchqty", "matchqty",
    "delqty",      "ordercondition", "opencloseflag", "ae",        "odrsrc",        "odrmedia", "order_src",
    "tradedate",   "note",         "aeflag",     "loginid",        "mdate",         "orderstatus", "statuscode",
    "seq",         "rawstatus"};
constexpr const char* kMatchKeys[] = {"brokerid",  "investoracno", "networkid",       "matchtime",       "orderno",
                                      "subact",    "productkind",  "productid",       "bs",              "matchprice",
                                      "matchqty",  "matchseq",     "matchpricefoot1", "matchpricefoot2", "note"};

// A view over the request's own fields, not a copy, so writes through it change the request
// itself; it must not outlive that request.
std::span<Value> fields_of(home::Request& r) { return r.f; }

// The working-order reload's numbers: the price a float, the quantities integers.
constexpr std::size_t kFloats[] = {home::ord::price};
constexpr std::size_t kInts[] = {home::ord::orderqty, home::ord::nomatchqty, home::ord::matchqty,
                                 home::ord::delqty};

}  // namespace

// Built on the first call and shared from then on, so a client can hold the reference. With no
// sign_marker, signing writes the signer's id into the id slot. The Prefixed form makes a failed
// send log "orderSend -Exception X" and report "order - orderSend -Exception X".
const OrderTable& home_order_table() {
    static const OrderTable table{
        .log_file = Homedeal::kLogFile,
        .host_key = "homedeal_default_serverip",
        .port_key = "homedeal_default_serverport",
        .permission = "auth_homedeal",
        .limit_key = "homedeal_limit_counts",
        .server_list_key = "homedeal_server_list",
        .order_label = "order",
        .order_failure = "orderSend",
        .order_prefix = "order - ",
        .order_failure_form = OrderFailure::Prefixed,
        .replace_label = "replace_order",
        .order_fields = home_order::kNames,
        .change_fields = home_change::kNames,
        .sign_id = home::req::id,
        .sign_text = home::req::oridata,
        .sign_data = home::req::signdata,
        .sign_marker = nullptr,
        .replies = {.label = "query_reply",
                    .refusal = "query_reply - ",
                    .failure_order = client::FailureOrder::LogFirst,
                    .path = "/DOrderReply?investorNo=",
                    .keys = kReplyRouteKeys,
                    .row_keys = kReplyKeys},
        .fills = {.label = "query_match",
                  .refusal = "query_match - Exception ",
                  .failure_order = client::FailureOrder::ReportFirst,
                  .path = "/DMatchReply?investorNo=",
                  .keys = kMatchRouteKeys,
                  .row_keys = kMatchKeys},
        .working = {.floats = kFloats,
                    .ints = kInts,
                    .orderno = home::ord::orderno,
                    .statuscode = home::ord::statuscode,
                    .trail = home::ord::rawstatus},
        .callback_failure = client::CallbackFailure::Text,
    };
    return table;
}

// Fills a request made in place inside `out`, slot by slot, and leaves the fixed parts to
// complete_new_order.
void Homedeal::new_order(OrderCall& call, OrderHost& host, order::RequestFields& out) {
    namespace f = home_order;
    namespace req = home::req;
    // The caller's fields go straight into the request's slots.
    out.make([] { return home::Request(); }, fields_of);
    // Held in a local because two slots depend on it: the kind is worked out from it first, then
    // the text is moved into its own slot and the local must not be read again.
    std::string productid = call.text_field(f::productid);
    out[req::productkind] = Value::text(std::string(1, product::product_kind(productid)));
    out[req::brokerid] = call.company();
    call.field_into(f::actno, out[req::investoracno]);
    call.field_into(f::subactno, out[req::subact]);
    out[req::productid] = Value::text(std::move(productid));
    call.field_into(f::bs, out[req::bs]);
    call.field_into(f::ordertype, out[req::ordertype]);
    call.field_into(f::price, out[req::price]);
    call.field_into(f::orderqty, out[req::orderqty]);
    call.field_into(f::ordercondition, out[req::ordercondition]);
    call.field_into(f::opencloseflag, out[req::opencloseflag]);
    // Only steers the completion below; it is not copied into a slot of its own.
    const Value homedeal = call.field(f::homedeal);
    call.field_into(f::note, out[req::note]);
    out[req::loginid] = host.userid_value();
    // Has to come after the caller's fields are in place, since it may overwrite one: an
    // opencloseflag of "0" with homedeal "Y" goes out as "2".
    homeentry::complete_new_order(out.fields(), homedeal);
}

// The kind has already passed change_kind, so one that is neither reduce nor change is a cancel
// and needs no further caller fields.
void Homedeal::change(OrderCall& call, OrderHost& host, const Value& kind, const Value& orderno, const Value& actno,
                      const order::Record& stored, order::RequestFields& out) {
    namespace f = home_change;
    homeentry::Amendment in;
    in.replacetype = kind;
    in.orderno = orderno;
    in.actno = actno;
    in.note = call.field(f::note);
    // Only the fields the kind uses are read. The quantity of a price change is ignored and the
    // stored one sent, and an unencodable text in an unused field cannot fail the request.
    if (kind.is(home::DELETE_ORDER)) in.orderqty = call.field(f::orderqty);
    if (kind.is(home::CHANGE_ORDER)) {
        in.ordertype = call.field(f::ordertype);
        in.price = call.field(f::price);
        in.ordercondition = call.field(f::ordercondition);
    }
    in.loginid = host.userid_value();
    out.make([&] { return homeentry::amendment_request(in, stored); }, fields_of);
}

}  // namespace varnex::trade
