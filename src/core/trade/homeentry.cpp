#include "core/trade/homeentry.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/link/link.h"
#include "core/order/textops.h"
#include "core/util/rotation.h"
#include "core/util/utf8.h"
#include "core/wire/frame.h"

namespace varnex::trade::homeentry {

namespace home = order::home;
using order::Value;

namespace {

[[noreturn]] void not_a_number(const order::Record& rec, std::size_t i) {
    throw order::FieldTypeError(std::string("DOrderReply.") + rec.schema().fields[i].name +
                                " is neither text nor a number: '" + rec.get(i).render() + "'");
}

}  // namespace

// ---- requests ------------------------------------------------------------------

home::Request new_order_request(NewOrder&& in) {
    home::Request r;
    r[home::req::exectype] = Value::text(home::NEW_ORDER);
    r[home::req::orderno] = Value::text("");
    r[home::req::productkind] = Value::text(std::move(in.productkind));
    r[home::req::brokerid] = std::move(in.company);
    r[home::req::investoracno] = std::move(in.actno);
    r[home::req::subact] = std::move(in.subactno);
    r[home::req::productid] = std::move(in.productid);
    r[home::req::bs] = std::move(in.bs);
    r[home::req::ordertype] = std::move(in.ordertype);
    r[home::req::price] = std::move(in.price);
    r[home::req::orderqty] = std::move(in.orderqty);
    r[home::req::ordercondition] = std::move(in.ordercondition);
    // A day trade is always sent with the open/close flag "2".
    r[home::req::opencloseflag] = in.homedeal.is("Y") ? Value::text("2") : std::move(in.opencloseflag);
    r[home::req::note] = std::move(in.note);
    r[home::req::loginid] = std::move(in.loginid);
    return r;
}

bool is_replace_type(const Value& v) noexcept {
    return v.is(home::CANCEL_ORDER) || v.is(home::DELETE_ORDER) || v.is(home::CHANGE_ORDER);
}

home::Request amendment_request(const Amendment& in, const order::Record& stored) {
    namespace ord = home::ord;
    home::Request r;
    std::lock_guard g(order::state_mutex());
    r[home::req::orderno] = in.orderno;
    r[home::req::exectype] = in.replacetype;
    r[home::req::productkind] = stored.get(ord::productkind);
    r[home::req::brokerid] = stored.get(ord::brokerid);
    r[home::req::investoracno] = in.actno;
    r[home::req::subact] = stored.get(ord::subact);
    r[home::req::productid] = stored.get(ord::productid);
    r[home::req::bs] = stored.get(ord::bs);
    const bool change = in.replacetype.is(home::CHANGE_ORDER), reduce = in.replacetype.is(home::DELETE_ORDER);
    r[home::req::ordertype] = change ? in.ordertype : stored.get(ord::ordertype);
    r[home::req::price] = change ? in.price : stored.get(ord::price);
    r[home::req::orderqty] = reduce ? in.orderqty : stored.get(ord::orderqty);
    r[home::req::ordercondition] = change ? in.ordercondition : stored.get(ord::ordercondition);
    r[home::req::note] = in.note;
    r[home::req::loginid] = in.loginid;
    return r;
}

// ---- frames from the order server -------------------------------------------------

std::string_view session_begin(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kHeaderLength) throw std::out_of_range("session frame shorter than its header");
    const std::string_view begin(reinterpret_cast<const char*>(frame.data()) + 10, 5);
    if (!utf8::valid(begin)) throw std::invalid_argument("the session frame's sequence is not UTF-8");
    return begin;
}

void check_business_header(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kMinFrame) throw std::out_of_range("order frame shorter than its header");
    const std::string_view h(reinterpret_cast<const char*>(frame.data()), wire::kHeaderLength);
    struct Field {
        const char* name;
        std::size_t at, len;
    };
    static constexpr Field fields[] = {{"seq", 10, 10}, {"function", 20, 3}, {"returnCode", 26, 7}, {"encode", 33, 1}};
    for (const Field& f : fields)
        if (!utf8::valid(h.substr(f.at, f.len)))
            throw std::invalid_argument(std::string("'utf-8' codec can't decode the header's ") + f.name);
}

std::vector<std::string> business_fields(std::span<const std::uint8_t> frame) {
    if (frame.size() < wire::kMinFrame) return {};
    std::string raw(reinterpret_cast<const char*>(frame.data()), frame.size());
    if (raw[33] == '1') raw = rotation::shift_right(wire::kHeaderLength, raw);
    return home::split_body(std::string_view(raw).substr(wire::kHeaderLength, raw.size() - wire::kMinFrame)).fields;
}

// ---- history ------------------------------------------------------------------------

void normalize_working_order(order::Record& rec) {
    namespace ord = home::ord;
    std::lock_guard g(order::state_mutex());
    // Price: text as the history gives it (commas removed), or a number.
    {
        const Value& v = rec.get(ord::price);
        switch (v.kind()) {
            case Value::Kind::Text: rec.set(ord::price, Value::number(order::parse_float(*v.text_if()))); break;
            case Value::Kind::Int: rec.set(ord::price, Value::real(static_cast<double>(v.int_value()))); break;
            case Value::Kind::Float: break;
            default: not_a_number(rec, ord::price);
        }
    }
    for (std::size_t i : {ord::orderqty, ord::nomatchqty, ord::matchqty, ord::delqty}) {
        const Value& v = rec.get(i);
        switch (v.kind()) {
            case Value::Kind::Text: rec.set(i, Value::number(order::parse_number(*v.text_if()))); break;
            case Value::Kind::Int: break;
            case Value::Kind::Bool: rec.set(i, Value::integer(v.bool_value() ? 1 : 0)); break;
            case Value::Kind::Float: {
                const double d = std::trunc(v.float_value());
                if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) not_a_number(rec, i);
                rec.set(i, Value::integer(static_cast<std::int64_t>(d)));
                break;
            }
            default: not_a_number(rec, i);
        }
    }
    if (!rec.get(ord::orderno).truthy()) rec.set(ord::orderno, Value::text(""));
    if (!rec.get(ord::statuscode).truthy()) rec.set(ord::statuscode, Value::text(""));
    if (!rec.get(ord::rawstatus).truthy()) rec.set(ord::rawstatus, Value::text("2"));
}

}  // namespace varnex::trade::homeentry
