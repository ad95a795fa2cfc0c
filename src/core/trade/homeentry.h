// The domestic order client's logic around the order book: the session on
// the order link, the requests that order entry and order changes build, the
// history routes, the working-order reload's normalisation and the rule that
// decides when a lost connection is reported.
//
// Nothing here touches the Python interpreter; the binding reads the caller's
// objects into order::Values and hands them over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/order/home.h"

namespace varnex::link {
class Link;
class Socket;
}  // namespace varnex::link

namespace varnex::trade::homeentry {

// ---- refusals ------------------------------------------------------------------
// Codes and texts of the order client's refusals (the codes are the entry
// names of the message tables).
inline constexpr const char* kCodeNotAllowed = "MSG011";      // "不允許操作!"
inline constexpr const char* kCodeLimit = "MSG012";           // "超過每分鐘限制!"
inline constexpr const char* kCodeNotConnected = "MSG014";    // "尚未連線"
inline constexpr const char* kCodeAccount = "MSG005";         // "該帳號不允許操作!"
inline constexpr const char* kCodeOrder = "MSG016";           // the order client's own refusals
inline constexpr const char* kNoOrdering = "不允許下單";
inline constexpr const char* kNoSuchOrder = "委託單不存在";
inline constexpr const char* kBadReplaceType = "修改方式不正確";
inline constexpr const char* kNoServer = "不存在主機名稱";

// ---- requests ------------------------------------------------------------------

// What a new order takes from the caller's order object, the account and the session.
struct NewOrder {
    order::Value actno, subactno, productid, bs, ordertype, price, orderqty, ordercondition, opencloseflag,
        homedeal, note;
    order::Value company;  // the account's broker id
    order::Value loginid;  // the session's user id
    std::string productkind;
};
order::home::Request new_order_request(NewOrder&& in);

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

// True for the three change kinds ("4", "5", "m"; exact text).
bool is_replace_type(const order::Value& v) noexcept;

// Signing: sets the request's id and returns the text to sign (also put into
// oridata). The signature goes into signdata once made.
std::string prepare_signing(order::home::Request& r, const order::Value& signid);

// `text` with every occurrence of the signing id masked, for log lines and
// reports (the id is a personal identity). Texts of an empty id come back as they are.
std::string mask_identity(std::string_view text, std::string_view signid);

// ---- the session on the order link ----------------------------------------------

// One account's report subscription: company 0x01 actno 0x01 0x01 "*".
// Throws std::invalid_argument for a value holding 0x01 or the END byte.
std::string account_body(std::string_view company, std::string_view actno);

struct AccountKey {
    std::string company, actno;
};

// The order link of one client and the state of its order session: a
// session counts as open once the server has answered the session-opening
// frame and every account's subscription has gone out on that connection.
// Requests go out only on an open session, each frame whole.
class OrderSession {
public:
    OrderSession(order::home::HomeOrderBook& book, std::shared_ptr<link::Link> link) noexcept
        : book_(book), link_(std::move(link)) {}

    const std::shared_ptr<link::Link>& link() const noexcept { return link_; }

    // A new connection: the session is closed until the server answers the
    // session-opening frame, which this writes (throws link::SendError).
    void open(std::string_view userid);
    // The server's answer (head 0x02): the begin-sequence from the first five
    // bytes of the header's seq (UTF-8; an invalid sequence throws
    // std::invalid_argument), then one "SU1" frame per account, in order. The
    // session opens only when every frame has gone out.
    void answered(std::span<const std::uint8_t> frame, std::span<const AccountKey> accounts);
    // The link is up and its current connection carries an open session.
    bool ready() const;

    // A request, numbered and recorded, with the connection it must go out on.
    struct Numbered {
        order::home::HomeOrderBook::Sent sent;
        std::shared_ptr<link::Socket> socket;
    };
    // Numbers and records `r` (checks first; throws as HomeOrderBook::send).
    // The plain frame is not kept: the frame restores it (rotation::shift_right).
    Numbered number(const order::home::Request& r);
    // Writes the frame whole on the session's connection. A frame that cannot
    // be written leaves no trace on the order state (the request is taken
    // back) and throws link::SendError.
    void write(const Numbered& n);
    // Monotonic time (steady clock, nanoseconds) at which the last request's
    // last byte was written; 0 before the first.
    std::int64_t last_write_ns() const noexcept { return last_write_ns_.load(std::memory_order_relaxed); }

    // Takes a numbered request back (a failure between number and write).
    void revert(const Numbered& n) { book_.revert(n.sent.undo); }

private:
    order::home::HomeOrderBook& book_;
    const std::shared_ptr<link::Link> link_;
    mutable std::mutex mu_;
    std::shared_ptr<link::Socket> open_on_;  // the connection whose session is open
    std::atomic<std::int64_t> last_write_ns_{0};
};

// ---- frames from the order server -------------------------------------------------

// Refuses (std::invalid_argument) a business frame whose header fields that
// the dispatch reads as text (seq, function, return code, encode flag) are
// not UTF-8, or a frame shorter than its header and END byte.
void check_business_header(std::span<const std::uint8_t> frame);
// The body fields of a business frame (restored when its encode flag is "1",
// decoded from CP950), as the dispatch logs them.
std::vector<std::string> business_fields(std::span<const std::uint8_t> frame);

// ---- history ------------------------------------------------------------------------

// The routes of the order and fill histories, every value percent-encoded.
// `values` are the values' text forms, in the order of the route's keys.
std::string order_history_route(std::span<const std::string> values);  // seven values
std::string fill_history_route(std::span<const std::string> values);   // six values

// A working order from the history, made ready for the order logic in place:
// price a float (text read with commas removed; a number taken as it is),
// the quantities integers, order number and status code text, the marker
// trail "2" when the row has none. Throws order::FieldTypeError for a value
// that is neither text nor a number. Takes the order-state lock.
void normalize_working_order(order::Record& rec);

// ---- the disconnect-report throttle ----------------------------------------------------

// The stamp (seconds since the epoch, 0: never) and the reported flag.
struct Throttle {
    double stamp = 0;
    bool reported = false;
};
// A disconnect callback: whether to report "disconnected"; moves `t`.
bool throttle_disconnected(Throttle& t, double now, double interval) noexcept;
// An error callback: whether to report it; `t` does not move.
bool throttle_error(const Throttle& t, double now, double interval) noexcept;

}  // namespace varnex::trade::homeentry
