// The steps of an order client, for every market: order entry and order
// changes (the checks in their order, the request, its signing, numbering,
// log line and write), the frames of the order link (session answer, replies,
// fills, error answers), the link's events and the report of requests whose
// fate a failed link left unknown.
//
// What differs between markets is a table (texts, log labels, the caller's
// field lists, settings keys, history routes) and the market's hooks
// (OrderClient's virtual functions: how a request is built from the caller's
// object, how it is signed), over the market's order book (core/order/book.h).
// What the Python side supplies is reached through OrderHost (the client's
// attributes, settings and callbacks) and OrderCall (the caller's object of
// one call), as session::Session works over its Environment.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/linkclient.h"
#include "core/order/book.h"
#include "core/trade/ordersession.h"
#include "core/util/logger.h"

namespace varnex::trade {

// ---- refusals ------------------------------------------------------------------
// Codes and texts of the order clients' refusals (the codes are the entry
// names of the message tables).
inline constexpr const char* kCodeNotAllowed = "MSG011";    // "不允許操作!"
inline constexpr const char* kCodeLimit = "MSG012";         // "超過每分鐘限制!"
inline constexpr const char* kCodeNotConnected = "MSG014";  // "尚未連線"
inline constexpr const char* kCodeAccount = "MSG005";       // "該帳號不允許操作!"
inline constexpr const char* kCodeOrder = "MSG016";         // the order client's own refusals
inline constexpr const char* kNoOrdering = "不允許下單";
inline constexpr const char* kNoSuchOrder = "委託單不存在";
inline constexpr const char* kBadReplaceType = "修改方式不正確";
inline constexpr const char* kNoServer = "不存在主機名稱";
inline constexpr const char* kNoProduct = "無此商品權限";  // a product missing from the catalogue (kCodeLimit)

// A caller's text that has no UTF-8 form (a lone surrogate); its message is
// the encoder's own.
struct UnencodableText : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A borrowed callable, for a step the host runs (no allocation).
class StepRef {
public:
    template <class F>
    StepRef(F& f) noexcept : obj_(&f), call_([](void* o) { (*static_cast<F*>(o))(); }) {}
    void operator()() const { call_(obj_); }

private:
    void* obj_;
    void (*call_)(void*);
};

// ---- what the Python side supplies ------------------------------------------------

// Beyond client::LinkHost (failure texts, the user id, the report interval,
// the guarded callbacks).
class OrderHost : public client::LinkHost {
public:
    // What the log adds to the text of a caught failure: the type and
    // traceback of a failure of the caller's code (a callback that raised),
    // each line after a line feed; empty for any other failure.
    virtual std::string failure_trace(const std::exception&) { return {}; }
    // Runs a blocking step (numbering, writing) with the interpreter free for
    // other threads. The step calls nothing of the host.
    virtual void unlocked(StepRef step) = 0;

    // The client's limiter: one more call in its window? (A call it allows
    // counts even when a later check refuses.)
    virtual bool limiter_allows() = 0;
    // The library's own log behind the client's log, or null (lines then go
    // through log(), which needs the interpreter).
    virtual std::shared_ptr<util::Logger> direct_log() = 0;
    // Formats a request on its way, from [length of the number (1 byte)]
    // [number][rotated frame]: " -seq <number> data <the plain frame, its
    // signing fields masked, as the interpreter prints bytes>". Runs on any thread.
    virtual util::Logger::Formatter request_format() = 0;
    // Logs the function and fields of a received business frame.
    virtual void log_received(std::span<const std::uint8_t> frame, const std::vector<std::string>& fields) = 0;

    // Settings.
    virtual order::Value userid_value() = 0;     // the user id as it is
    virtual std::vector<AccountKey> accounts() = 0;  // the session's accounts, in order
    virtual bool session_account(const order::Value& actno) = 0;
    // Signing, when the session asks for it: the signing id as a request value
    // and as text (empty when it is not text).
    struct Signing {
        bool asked = false;
        order::Value id;
        std::string id_text;
    };
    virtual Signing signing() = 0;
    // Signs `text`: the signature, or the signer's refusal as
    // "<its code> <its message>".
    struct Signature {
        bool ok = false;
        order::Value data;
        std::string refusal;
    };
    virtual Signature sign(const std::string& text) = 0;

    // The caller's callbacks (an unset one is skipped; a failure raises).
    virtual void on_reply(const order::RecordPtr& order) = 0;
    // on_reply(order), then on_match(fill); the fill's object is made first.
    virtual void on_fill(const order::RecordPtr& order, const order::RecordPtr& fill) = 0;
};

// The caller's object of one order() or replace_order() call.
class OrderCall {
public:
    virtual ~OrderCall() = default;
    // "<label> <the object's text form> begin".
    virtual void log_begin(const char* label) = 0;
    // The result's note := the object's note.
    virtual void take_note() = 0;
    // The object's account among the session's accounts.
    struct Account {
        bool found = false;
        bool refuses_orders = false;  // its alloworder equals false
    };
    virtual Account account() = 0;
    // The account's broker id (after account()).
    virtual order::Value company() = 0;
    // Field `i` of the table's field list, as a request value (as it is);
    // throws UnencodableText for a text without a UTF-8 form.
    virtual order::Value field(std::size_t i) = 0;
    // The same, written into `into` (reusing the storage of a text it holds).
    virtual void field_into(std::size_t i, order::Value& into) { into = field(i); }
    // Field `i`, which must be text (the argument type error otherwise), in UTF-8.
    virtual std::string text_field(std::size_t i) = 0;
    // Field `i` is exactly text (not a subclass).
    virtual bool exact_text(std::size_t i) = 0;
    // The product of fields `exchange` and `symbol` is in the catalogue
    // (raises as the catalogue check does for values that are not text).
    virtual bool listed(std::size_t exchange, std::size_t symbol) = 0;
};

// What order() and replace_order() give back: sent with its request number,
// or refused with a code and a text (already reported).
struct OrderResult {
    bool sent = false;
    const char* code = "";
    std::string text;
    std::string seq;
};

// The fields every market's order and change objects begin with.
enum : std::size_t { kFieldNote = 0, kFieldActno = 1 };
// And a change object's next two.
enum : std::size_t { kFieldOrderno = 2, kFieldChangeKind = 3 };

// A market's list of the caller's fields, written once as LIST(F) with
// F(name) for each field in the table's order: VARNEX_CALLER_FIELDS(LIST)
// gives the index of each (an enumerator of its name, then `count`) and
// `kNames`, the names the table hands the host, so the two cannot part.
#define VARNEX_CALLER_FIELD_INDEX(name) name,
#define VARNEX_CALLER_FIELD_NAME(name) #name,
#define VARNEX_CALLER_FIELDS(LIST)                                \
    enum : std::size_t { LIST(VARNEX_CALLER_FIELD_INDEX) count }; \
    inline constexpr const char* kNames[] = {LIST(VARNEX_CALLER_FIELD_NAME)};

// `names` holds `name` at `i`.
consteval bool names_field(std::span<const char* const> names, std::size_t i, std::string_view name) {
    return i < names.size() && std::string_view(names[i]) == name;
}
// An order object's list begins with the fields the shared steps read by
// the indexes above, a change object's list with those and its own two.
consteval bool order_fields_lead(std::span<const char* const> names) {
    return names_field(names, kFieldNote, "note") && names_field(names, kFieldActno, "actno");
}
consteval bool change_fields_lead(std::span<const char* const> names) {
    return order_fields_lead(names) && names_field(names, kFieldOrderno, "orderno") &&
           names_field(names, kFieldChangeKind, "replacetype");
}

// One history query (orders or fills) of the caller, as the Python side
// holds its arguments and answer.
class HistoryCall {
public:
    virtual ~HistoryCall() = default;
    // The text form of argument `i` (the account first).
    virtual std::string arg_text(std::size_t i) = 0;
    // The account (argument 0) is one of the session's accounts.
    virtual bool known_account() = 0;
    // Posts `route` with an empty body on the client's HTTP client. The host
    // keeps the response.
    struct Posted {
        bool ok = false;
        std::string shown;    // the response's text form, for the log
        std::string message;  // a failure's message, as text
    };
    virtual Posted post(const std::string& route) = 0;
    // Reads the rows of the kept response (a JSON array of objects, each
    // holding every one of `keys`) into records; throws for any other reply.
    virtual void read_rows(std::span<const char* const> keys) = 0;
    // Keeps a caught failure for the result; its text. Rethrows a failure
    // that must pass.
    virtual std::string keep_failure(const std::exception& e) = 0;
};

// Which history a query reads: the order replies or the fills.
enum class History : std::uint8_t { Replies, Fills };

// How order()'s sign and send failures reach the caller: with the call's
// head ("order - ") after their log line, or as they are, before it.
enum class OrderFailure : std::uint8_t { Prefixed, Bare };

// How a history query ended; `text` is what the result's error shows
// (the host's kept object where the host keeps one).
struct HistoryResult {
    enum class Kind { Refused, HttpFailed, Rows, Failed } kind = Kind::Refused;
    std::string text;
};

// A market's history query: its labels, route and the keys of its rows.
struct HistoryTable {
    const char* label;    // "query_reply": its log lines
    const char* refusal;  // the head of its refusals' reports
    client::FailureOrder failure_order;  // a failure's log line and report
    const char* path;     // the route's path with its first key
    std::span<const char* const> keys;      // the route's further keys ("&maxcount=", ...)
    std::span<const char* const> row_keys;  // the keys every row holds, in the record's order
};

// The further keys of the order and fill history routes (every market's).
inline constexpr const char* kReplyRouteKeys[] = {"&maxcount=",         "&networkid_st=",  "&networkid_ed=",
                                                  "&begin_order_time=", "&end_order_time=", "&workingorder="};
inline constexpr const char* kMatchRouteKeys[] = {"&maxcount=", "&networkid_st=", "&networkid_ed=",
                                                  "&beginMatchTime=", "&endMatchTime="};

// The route of a history query: `path`, then each key with its value,
// every value percent-encoded. `values` hold one value more than `keys`.
std::string history_route(const HistoryTable& table, std::span<const std::string> values);

// ---- a market's table ----------------------------------------------------------------

struct OrderTable {
    const char* log_file;
    const char* host_key;         // settings key of the default server's address
    const char* port_key;         // and of its port
    const char* permission;       // settings flag that permits the client
    const char* limit_key;        // settings key of the rate limit's count
    const char* server_list_key;  // settings key of the server list
    const char* order_label;      // the begin and request lines of order()
    const char* order_failure;    // its sign-error and failure lines
    const char* order_prefix;     // the head of order()'s refusal reports ("order - ")
    OrderFailure order_failure_form;  // how order()'s sign and send failures show
    const char* replace_label;    // all lines of replace_order()
    // The caller's objects' fields that the client reads (names, for the host),
    // the note first and the account second: a market's kNames
    // (VARNEX_CALLER_FIELDS below), which its hooks index by name.
    std::span<const char* const> order_fields;
    std::span<const char* const> change_fields;
    // Request fields that signing sets.
    std::size_t sign_id, sign_text, sign_data;
    // What signing puts in the signer field: this text, or the signing id when null.
    const char* sign_marker;
    HistoryTable replies, fills;
    // What the working-order reload makes of a history row's fields.
    order::HistoryRow working;
    // What on_error gets of a failing callback of the caller.
    client::CallbackFailure callback_failure;
};

// The working-order reload's view of the Python side: the accounts that may
// order, and a working-order query of each.
class ReloadHost {
public:
    virtual ~ReloadHost() = default;
    struct Account {
        std::string actno;  // its text form
        bool may_order = true;
    };
    virtual std::vector<Account> accounts() = 0;
    // The working-order query of account `i` (its arguments: the account, 0,
    // four empty texts, "Y").
    virtual std::unique_ptr<HistoryCall> working_orders(std::size_t i) = 0;
    // The records the query's rows became (after a query that gave rows).
    virtual std::vector<order::RecordPtr> rows(HistoryCall& query) = 0;
};

// ---- the client ------------------------------------------------------------------------

class OrderClient : public client::LinkClient {
public:
    static constexpr long kWindowMs = 1000;  // the order rate limit counts per second

    OrderClient(const OrderTable& table, order::OrderBook& book) noexcept
        : LinkClient(table.callback_failure), table_(table), book_(book) {}
    virtual ~OrderClient() = default;

    const OrderTable& table() const noexcept { return table_; }
    client::ServerChoice server_choice() const noexcept {
        return {table_.server_list_key, true, client::kNoConnection, kNoServer};
    }
    order::OrderBook& book() const noexcept { return book_; }
    // The order session on the current link (null before start).
    std::shared_ptr<OrderSession> session() const {
        std::lock_guard g(session_mu_);
        return session_;
    }
    // The session is open on the link's current connection.
    bool session_ready() const;

    // Makes the log, the link, the limiter and the HTTP client; connects when
    // the client is permitted and the settings name a server. Catches
    // nothing. True when it started connecting (the working orders are then
    // reloaded).
    bool start(OrderHost& host);

    OrderResult order(OrderCall& call, OrderHost& host);
    OrderResult replace_order(OrderCall& call, OrderHost& host);

    // One frame of the order link: every failure of its handling is reported
    // and logged, and the link goes on (a failure of the host's reporting
    // itself reaches the link).
    void frame(std::span<const std::uint8_t> frame, OrderHost& host);

    // The order or fill history of the caller's query.
    HistoryResult history(HistoryCall& call, OrderHost& host, History which);
    // Reloads the working orders of every account that may order and
    // installs them (core/order/book.h); how many order numbers the rows
    // entered, 0 after a failure (reported and logged).
    std::size_t reload(OrderHost& host, ReloadHost& reload);

    // Link events.
    void link_connected(const std::string& msg, OrderHost& host);
    void link_disconnected(const std::string& msg, OrderHost& host);
    void link_error(const std::string& error, OrderHost& host);

    // An accepted change kind: cancel "4", reduce "5" or change "m" (exact text).
    static bool change_kind(const order::Value& kind) noexcept;
    // A working order from the history made ready for the order logic, in
    // place, by the table's `working` (core/order/fieldops.h).
    static void normalize_working_order(order::Record& rec, const OrderTable& table);

protected:
    // The market's request of a new order, its fields read from the call in
    // the market's order. Throws UnencodableText as the call does.
    virtual void new_order(OrderCall& call, OrderHost& host, order::RequestFields& out) = 0;
    // The market's request that changes the stored order (read under the
    // order-state lock) as the call asks; `kind` is an accepted change kind.
    virtual void change(OrderCall& call, OrderHost& host, const order::Value& kind, const order::Value& orderno,
                        const order::Value& actno, const order::Record& stored, order::RequestFields& out) = 0;
    // order()'s catalogue check of the call's product (none by default).
    virtual bool product_listed(OrderCall&) { return true; }

private:
    // Whether a call's product is looked up in the catalogue first.
    enum class ProductCheck : bool { Skip, Catalogue };
    // Whether a failure's text is in the log already.
    enum class Logged : bool { No, Yes };

    OrderResult refuse(OrderHost& host, const char* prefix, const char* code, std::string text);
    // The opening checks shared by order() and replace_order(); a refusal, or
    // nothing when the call may go on.
    std::optional<OrderResult> opening(OrderCall& call, OrderHost& host, const char* label, const char* prefix,
                                       ProductCheck product);
    // Signs when the session asks for it; the masked refusal text, or nothing.
    // A Prefixed refusal is logged here; a Bare one by its report.
    std::optional<std::string> sign_if_asked(OrderHost& host, order::RequestFields& request, const char* label,
                                             OrderFailure form);
    OrderResult send(OrderHost& host, const order::RequestFields& request, const char* label,
                     const char* failure_label, const char* prefix, OrderFailure form);
    // A failure of the signing or sending step, shown in `form` and logged
    // unless it is already.
    OrderResult failed(OrderHost& host, const char* prefix, std::string text, OrderFailure form, Logged logged);
    void handle_frame(std::span<const std::uint8_t> frame, OrderHost& host);

    const OrderTable& table_;
    order::OrderBook& book_;
    mutable std::mutex session_mu_;
    std::shared_ptr<OrderSession> session_;
};

// A market's order client over its own order book (`Book`, an OrderBook).
template <class Book>
class OrderClientOf : public OrderClient {
public:
    // `book` is the client's order-message object, which outlives the client.
    OrderClientOf(const OrderTable& table, Book& book) noexcept : OrderClient(table, book), market_book_(book) {}

    Book& book() const noexcept { return market_book_; }

private:
    Book& market_book_;
};

}  // namespace varnex::trade
