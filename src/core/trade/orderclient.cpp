/*
 * Runs an order client from start to link loss over a shared order book and one session, with an
 * OrderTable and virtual hooks carrying what differs between markets. An order or change passes
 * the opening checks, becomes a request through a hook, is signed if the host asks, and is then
 * numbered, logged and written. Frames coming back update the book, settle unanswered request
 * numbers and reach the host's callbacks. start must come first, because it creates the session
 * that sending and frame handling use. Slow session work runs through host.unlocked, which frees
 * the interpreter meanwhile.
 */
#include "core/trade/orderclient.h"

#include "core/link/link.h"
#include "core/order/fieldops.h"
#include "core/util/messages.h"
#include "core/util/urlencode.h"
#include "core/wire/frame.h"

namespace varnex::trade {

namespace msg = varnex::messages;
using order::Value;

namespace {

// A request on its way, as the request log line takes it: the number's
// length (one byte), the number, then the rotated frame.
std::string numbered_frame(const OrderSession::Numbered& n) {
    // The length must fit the single byte pushed below: 256 would wrap to 0 and the number would
    // read as part of the frame. A number "A17" gives the byte 3, then "A17", then the frame.
    if (n.sent.seq.size() > 0xFF) throw std::length_error("request number longer than 255 bytes");
    std::string data;
    data.reserve(1 + n.sent.seq.size() + n.sent.frame.size());
    data.push_back(static_cast<char>(n.sent.seq.size()));
    data += n.sent.seq;
    data += n.sent.frame;
    return data;
}

// Replaces each occurrence of `id` with a mask of equal length that keeps the first and last
// characters: "ABCDE" becomes "A***E". An id of one or two characters is starred completely, as
// its ends would give it away.
std::string mask_identity(std::string_view text, std::string_view id) {
    // An empty id would match at every position without moving `from` forward, and the loop below
    // would never end.
    if (id.empty()) return std::string(text);
    std::string masked(id);
    if (masked.size() <= 2)
        masked.assign(masked.size(), '*');
    else
        for (std::size_t i = 1; i + 1 < masked.size(); ++i) masked[i] = '*';
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(id, from)) != std::string_view::npos; from = at + id.size()) {
        out.append(text.substr(from, at - from));
        out.append(masked);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

// The first value follows the path and each further one follows its key, hence one value more than
// there are keys. Keys must bring their own separators, as none are added: path "/p?a=", keys
// "&b=" and "&c=" and values 1, 2, 3 give "/p?a=1&b=2&c=3". Values are encoded; path and keys go
// in as they are.
std::string history_route(const HistoryTable& table, std::span<const std::string> values) {
    if (values.size() != table.keys.size() + 1) throw std::invalid_argument("history route: wrong number of values");
    std::string out(table.path);
    out += urlencode::encode_query_value(values[0]);
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        out += table.keys[i];
        out += urlencode::encode_query_value(values[i + 1]);
    }
    return out;
}

// ---- set-up ------------------------------------------------------------------------

bool OrderClient::start(OrderHost& host) {
    Setup s{table_.log_file, table_.host_key, table_.port_key, table_.permission, wire::service::alive(), {}};
    // These are the two heads that handle_frame acts on, so a new kind of frame needs a change in
    // both places.
    s.heads.set(wire::kHeadConnected);
    s.heads.set(wire::kHeadVipMsg);
    const bool permitted = open(host, s);
    {
        // The session is made whether or not permission was granted, and before connect, so that
        // the first frame on the link already finds it. The mutex guards the swap against
        // concurrent readers.
        std::lock_guard g(session_mu_);
        session_ = std::make_shared<OrderSession>(book_, link_);
    }
    host.open_limiter(table_.limit_key, kWindowMs);
    host.open_webcaller("webcaller", "url", "");
    // Without permission the server is not even looked up. A false return therefore means that no
    // connection was attempted.
    if (!permitted || !server_named(host)) return false;
    connect(host);
    return true;
}

// False both before start and while the session exists but is not ready for requests.
bool OrderClient::session_ready() const {
    auto s = session();
    return s && s->ready();
}

// ---- order entry and order changes ---------------------------------------------------

OrderResult OrderClient::refuse(OrderHost& host, const char* prefix, const char* code, std::string text) {
    // The host sees the text with its prefix, while the result carries it bare. Nothing is logged
    // here, so a caller that wants a log line writes it first.
    host.report(prefix + text);
    OrderResult r;
    r.code = code;
    r.text = std::move(text);
    return r;
}

// The form decides wording and order: Prefixed logs the text and then reports it with the prefix,
// the other form reports it bare and then logs it. Logged::Yes leaves the log line out because one
// was already written. Both give kCodeOrder.
OrderResult OrderClient::failed(OrderHost& host, const char* prefix, std::string text, OrderFailure form,
                                Logged logged) {
    if (form == OrderFailure::Prefixed) {
        if (logged == Logged::No) host.log(text);
        return refuse(host, prefix, kCodeOrder, std::move(text));
    }
    host.report(text);
    if (logged == Logged::No) host.log(text);
    OrderResult r;
    r.code = kCodeOrder;
    r.text = std::move(text);
    return r;
}

// Returns the refusal, or nullopt when the call may go on. The order matters: a disabled client is
// refused before the begin line is logged, an unlisted product is refused without asking the
// limiter, and the note is taken only once the limiter has agreed.
std::optional<OrderResult> OrderClient::opening(OrderCall& call, OrderHost& host, const char* label,
                                                const char* prefix, ProductCheck product) {
    if (!enabled()) return refuse(host, prefix, kCodeNotAllowed, std::string(msg::kNotAllowed));
    call.log_begin(label);
    if (product == ProductCheck::Catalogue && !product_listed(call)) return refuse(host, prefix, kCodeLimit, kNoProduct);
    if (!host.limiter_allows()) return refuse(host, prefix, kCodeLimit, std::string(msg::kPerMinuteLimit));
    call.take_note();
    if (!session_ready()) return refuse(host, prefix, kCodeNotConnected, std::string(msg::kNotConnected));
    const OrderCall::Account a = call.account();
    if (!a.found) return refuse(host, prefix, kCodeAccount, std::string(msg::kAccountNotAllowed));
    if (a.refuses_orders) return refuse(host, prefix, kCodeOrder, kNoOrdering);
    return std::nullopt;
}

// Returns nullopt both when no signature is asked for and when signing succeeded; a text means
// that the request must not be sent.
std::optional<std::string> OrderClient::sign_if_asked(OrderHost& host, order::RequestFields& request,
                                                      const char* label, OrderFailure form) {
    const OrderHost::Signing s = host.signing();
    if (!s.asked) return std::nullopt;
    // Set before the signed text is built, because that text covers the id slot too. Only the
    // slots for the text and the signature are left out, as they are not known yet.
    request[table_.sign_id] = table_.sign_marker ? Value::text(table_.sign_marker) : s.id;
    const std::size_t skip[] = {table_.sign_text, table_.sign_data};
    const std::string text = order::request_signed_text(request.view(), skip);
    request[table_.sign_text] = Value::text(text);
    OrderHost::Signature sig = host.sign(text);
    if (sig.ok) {
        request[table_.sign_data] = std::move(sig.data);
        return std::nullopt;
    }
    // The signer's message may name the signing id (a personal identity).
    const std::string masked = mask_identity(std::string(label) + " -sign error " + sig.refusal, s.id_text);
    // In the Prefixed form the refusal is logged here, so callers must not log it again; in the
    // other form that is left to `failed`.
    if (form == OrderFailure::Prefixed) host.log(masked);
    return masked;
}

// Numbers, logs and writes the request, in that order, so the log holds the line before anything
// goes on the wire. A failure at any of these steps comes back as a failed result, and the number
// is taken back.
OrderResult OrderClient::send(OrderHost& host, const order::RequestFields& request, const char* label,
                              const char* failure_label, const char* prefix, OrderFailure form) {
    std::string failure;
    auto session = this->session();
    if (!session) {
        failure = "the order client has not been started";
    } else {
        // Declared outside the try so that the handler can see whether a number was handed out.
        // Only the path with the caller's own log fills it.
        std::optional<OrderSession::Numbered> n;
        bool write_tried = false;
        try {
            const util::Logger::Formatter format = host.request_format();
            if (auto logger = host.direct_log()) {
                // Numbered, logged and written in one step without the interpreter;
                // the log line is formatted by the log's writer.
                std::exception_ptr error;
                OrderResult r;
                auto step = [&] {
                    // The exception is carried out of the unlocked step and thrown again
                    // afterwards, so that it is turned into text with the interpreter held.
                    try {
                        OrderSession::Numbered num = session->number(request.view());
                        try {
                            logger->log(label, numbered_frame(num), format);
                        } catch (...) {
                            // A number whose line could not be logged is given back here. `n` is
                            // still empty on this path, so the outer handler does not revert it a
                            // second time.
                            session->revert(num);
                            throw;
                        }
                        session->write(num);  // takes its own failure back
                        // Moved out only after the write, which still needs the number.
                        r.seq = std::move(num.sent.seq);
                    } catch (...) {
                        error = std::current_exception();
                    }
                };
                host.unlocked(step);
                if (error) std::rethrow_exception(error);
                r.sent = true;
                return r;
            } else {
                // A log of the caller's own: its line needs the interpreter.
                auto number = [&] { n.emplace(session->number(request.view())); };
                host.unlocked(number);
                std::string line(label);
                format(line, numbered_frame(*n));
                host.log(line);
                // Set after logging and before writing. A failure while formatting or logging is
                // then reverted by the handler, while a failed write, which has already reverted
                // itself, is not.
                write_tried = true;
                std::exception_ptr error;
                auto write = [&] {
                    try {
                        session->write(*n);
                    } catch (...) {
                        error = std::current_exception();
                    }
                };
                host.unlocked(write);
                if (error) std::rethrow_exception(error);
            }
            OrderResult r;
            r.sent = true;
            r.seq = std::move(n->sent.seq);
            return r;
        } catch (const std::exception& e) {
            // A request that did not reach the write leaves no trace (the
            // write takes its own failure back).
            if (n && !write_tried) session->revert(*n);
            failure = host.failure_text(e);
        }
    }
    return failed(host, prefix, std::string(failure_label) + " -Exception " + failure, form, Logged::No);
}

// Runs the checks, the market's new_order hook, signing and sending, and stops at the first that
// refuses. Checking the catalogue is asked for here only; an order change skips it.
OrderResult OrderClient::order(OrderCall& call, OrderHost& host) {
    const char* prefix = table_.order_prefix;
    const OrderFailure form = table_.order_failure_form;
    if (auto refused = opening(call, host, table_.order_label, prefix, ProductCheck::Catalogue)) return *refused;
    order::RequestFields request;
    try {
        new_order(call, host, request);
    } catch (const UnencodableText& e) {
        // A text that cannot go on the wire fails the send before it starts.
        return failed(host, prefix, std::string(table_.order_failure) + " -Exception " + e.what(), form,
                      Logged::No);
    }
    // sign_if_asked has already logged a refusal in the Prefixed form, so Logged::Yes keeps the
    // line from appearing twice.
    if (auto refusal = sign_if_asked(host, request, table_.order_failure, form))
        return failed(host, prefix, *refusal, form, form == OrderFailure::Prefixed ? Logged::Yes : Logged::No);
    return send(host, request, table_.order_label, table_.order_failure, prefix, form);
}

// Changes an order already in the book. It must exist, belong to the account named, and be asked
// for a known kind of change, checked in that order, so the first failing check decides the code
// returned.
OrderResult OrderClient::replace_order(OrderCall& call, OrderHost& host) {
    const char* prefix = "replace_order - ";
    const char* label = table_.replace_label;
    if (auto refused = opening(call, host, label, prefix, ProductCheck::Skip)) return *refused;

    Value orderno;
    try {
        orderno = call.field(kFieldOrderno);
    } catch (const UnencodableText&) {
        // No order number without a UTF-8 form is in the registry.
        return refuse(host, prefix, kCodeOrder, kNoSuchOrder);
    }
    order::RecordPtr stored;
    Value owner;
    {
        // The registry is keyed by text, so an order number given as another type is looked up by
        // its rendered form.
        const std::string key = orderno.is_text() ? *orderno.text_if() : orderno.render();
        // The lock covers the lookup and the read of the owner, and is released before the
        // caller's object is read again. `stored` keeps the record reachable after that.
        std::lock_guard g(order::state_mutex());
        stored = book_.orderno_data()->find(key);
        if (stored) owner = stored->get(book_.layout().account);
    }
    if (!stored) return refuse(host, prefix, kCodeOrder, kNoSuchOrder);
    // An order is changed only through the account it belongs to.
    Value actno;
    // Stays false when the account text cannot be encoded, which gives the same answer as another
    // customer's order.
    bool own = false;
    try {
        actno = call.field(kFieldActno);
        own = owner == actno;
    } catch (const UnencodableText&) {
    }
    if (!own) return refuse(host, prefix, kCodeAccount, std::string(msg::kAccountNotAllowed));
    bool kind_ok = call.exact_text(kFieldChangeKind);
    Value kind;
    if (kind_ok) {
        try {
            kind = call.field(kFieldChangeKind);
            kind_ok = change_kind(kind);
        } catch (const UnencodableText&) {
            kind_ok = false;
        }
    }
    if (!kind_ok) return refuse(host, prefix, kCodeOrder, kBadReplaceType);

    order::RequestFields request;
    try {
        change(call, host, kind, orderno, actno, *stored, request);
    } catch (const UnencodableText& e) {
        // Logged without the prefix and reported with it, the same pair that `failed` gives in the
        // Prefixed form.
        std::string text = std::string(label) + " -Exception " + e.what();
        host.log(text);
        return refuse(host, prefix, kCodeOrder, std::move(text));
    }
    // The refusal was logged while signing, so it is only reported and returned here.
    if (auto refusal = sign_if_asked(host, request, label, OrderFailure::Prefixed))
        return refuse(host, prefix, kCodeOrder, *refusal);
    return send(host, request, label, label, prefix, OrderFailure::Prefixed);
}

// ---- order and fill histories -------------------------------------------------------------

HistoryResult OrderClient::history(HistoryCall& call, OrderHost& host, History which) {
    // Both histories run the same steps and differ only by their table. The result tells a refusal
    // before the query from an HTTP failure and from an exception, and rows stay with `call` for
    // its owner to collect.
    const HistoryTable& t = which == History::Fills ? table_.fills : table_.replies;
    using Kind = HistoryResult::Kind;
    auto refuse = [&](std::string_view text) {
        host.report(t.refusal + std::string(text));
        return HistoryResult{Kind::Refused, std::string(text)};
    };
    try {
        if (!enabled()) return refuse(msg::kNotAllowed);
        static const char* const labels[] = {" num_of_query", " network_id_start", " network_id_end",
                                             " begin_order_time", " end_order_time"};
        std::string begin = std::string(t.label) + " actno" + call.arg_text(0);
        // Argument 0 is the account; arguments 1 to 5 follow the labels in order, so the two lists
        // must stay aligned.
        for (std::size_t i = 0; i < 5; ++i) begin += labels[i] + call.arg_text(i + 1);
        host.log(begin + " begin");
        if (!host.limiter_allows()) return refuse(msg::kPerMinuteLimit);
        if (!call.known_account()) return refuse(msg::kAccountNotAllowed);
        std::vector<std::string> values;
        // Runs up to and including keys.size(), since history_route wants the account and one
        // value for each key and throws on any other count.
        for (std::size_t i = 0; i <= t.keys.size(); ++i) values.push_back(call.arg_text(i));
        const HistoryCall::Posted posted = call.post(history_route(t, values));
        host.log(std::string(t.label) + " -response " + posted.shown);
        if (!posted.ok) {
            host.report(t.refusal + posted.message);
            return HistoryResult{Kind::HttpFailed, posted.message};
        }
        call.read_rows(t.row_keys);
        return HistoryResult{Kind::Rows, ""};
    } catch (const std::exception& e) {
        const std::string text = call.keep_failure(e);
        // The reported text has " - Exception " and the logged one " -Exception ". Which goes out
        // first is set by the table.
        const std::string report = std::string(t.label) + " - Exception " + text;
        const std::string line = std::string(t.label) + " -Exception " + text;
        if (t.failure_order == client::FailureOrder::ReportFirst) {
            host.report(report);
            host.log(line);
        } else {
            host.log(line);
            host.report(report);
        }
        return HistoryResult{Kind::Failed, text};
    }
}

// ---- working-order reload ----------------------------------------------------------------

std::size_t OrderClient::reload(OrderHost& host, ReloadHost& r) {
    if (!enabled()) return 0;
    // Taken before the first query and passed to the install, because frames can go on changing
    // the book while the histories are being fetched.
    const std::uint64_t since = order::event_stamp();
    std::vector<order::OrderBook::ReloadBatch> batches;
    std::vector<ReloadHost::Account> accounts;
    std::string failure;
    try {
        accounts = r.accounts();
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            if (!accounts[i].may_order) continue;
            std::unique_ptr<HistoryCall> query = r.working_orders(i);
            const HistoryResult got = history(*query, host, History::Replies);
            order::OrderBook::ReloadBatch batch;
            batch.actno = accounts[i].actno;
            // A failed query still leaves a batch for its account, without `ok`, and the loop goes
            // on, so one account's failure does not cost the others their reload.
            if (got.kind != HistoryResult::Kind::Rows) {
                host.log("reload_working_orders -actno " + batch.actno + " error " + got.text);
                host.report("reload_working_orders - " + got.text);
                batches.push_back(std::move(batch));
                continue;
            }
            batch.rows = r.rows(*query);
            // Rows are normalized before the batch is marked ok and before the book sees them.
            for (const order::RecordPtr& row : batch.rows) normalize_working_order(*row, table_);
            batch.ok = true;
            batches.push_back(std::move(batch));
        }
        std::size_t count = 0;
        auto install = [&] { count = book_.install_working_orders(since, batches); };
        host.unlocked(install);
        host.log("reload_working_orders -count " + std::to_string(count));
        return count;
    } catch (const std::exception& e) {
        failure = host.failure_text(e);
    }
    // The accounts read before the failure are installed; every other
    // account keeps the entries it had.
    try {
        // Read again because the failure may have come from the first read, which would leave the
        // list empty.
        accounts = r.accounts();
        for (const ReloadHost::Account& a : accounts) {
            bool seen = false;
            for (const auto& b : batches) seen = seen || b.actno == a.actno;
            // If A was read and the failure came at B, A's rows are installed while B and C are
            // added as not ok. The count returned is 0 even then, as the reload as a whole failed.
            if (!seen) batches.push_back({a.actno, false, {}});
        }
        auto install = [&] { book_.install_working_orders(since, batches); };
        host.unlocked(install);
    } catch (const std::exception&) {
        // The registries stay as they were.
    }
    host.log("reload_working_orders -Exception " + failure);
    host.report("reload_working_orders - Exception " + failure);
    return 0;
}

// ---- the order link's frames ------------------------------------------------------------

void OrderClient::handle_frame(std::span<const std::uint8_t> frame, OrderHost& host) {
    // Must come before frame[0] is read, which an empty frame does not have.
    if (frame.size() < wire::kHeaderLength) throw std::out_of_range("order frame shorter than its header");
    const std::uint8_t head = frame[0];
    if (head == wire::kHeadConnected) {
        auto session = this->session();
        if (!session) throw std::logic_error("the order client has not been started");
        const std::vector<AccountKey> accounts = host.accounts();
        // A view into the frame rather than a copy, so it is good only while the frame is.
        const std::string_view begin = session_begin(frame);
        auto answered = [&] { session->answered(begin, accounts); };
        host.unlocked(answered);
        return;
    }
    // Frames with other heads are dropped without a log line or an error.
    if (head != wire::kHeadVipMsg) return;

    // Throws on a bad header before the book is touched.
    check_business_header(frame);
    order::OrderBook::Applied a;
    try {
        // An answer that waits for its order's record to be filed waits with the interpreter free.
        a = book_.apply_frame_freeing(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()),
                                      [&](auto& step) { host.unlocked(step); });
    } catch (...) {
        host.log_received(frame, business_fields(frame));  // the frame was received all the same
        throw;
    }
    if (auto session = this->session()) {
        // One frame can settle two requests. Both are settled before the callbacks run, so an
        // exception from a callback cannot leave them to be reported as unanswered later.
        session->request_answered(a.answered);
        session->request_answered(a.answered_too);
    }
    host.log_received(frame, a.fields);
    // Replaced bytes are reported as a message failure, but the frame is still delivered below.
    if (a.replaced)
        client::message_failed(host, std::to_string(a.replaced) + " byte(s) of a " + a.function +
                                         " body are not CP950; shown as U+FFFD");
    auto of_session = [&](const order::RecordPtr& rec) {
        Value actno;
        {
            // Held only while the account is copied, and released before the host is asked about
            // it.
            std::lock_guard g(order::state_mutex());
            actno = rec->get(book_.layout().account);
        }
        return host.session_account(actno);
    };
    using Kind = order::OrderBook::Applied::Kind;
    switch (a.kind) {
        case Kind::Reply:
            if (of_session(a.order)) host.on_reply(a.order);
            break;
        case Kind::Fill:
            if (of_session(a.order)) host.on_fill(a.order, a.fill);
            break;
        // Delivered without the session account check that replies and fills go through.
        case Kind::Error:
            host.on_reply(a.order);
            break;
        default:
            break;
    }
}

// Keeps one bad frame from ending the link's work: a std::exception from parsing, the book or a
// callback is turned into text and trace inside the handler, and reported once it has been left.
void OrderClient::frame(std::span<const std::uint8_t> frame, OrderHost& host) {
    std::string failure, trace;
    try {
        handle_frame(frame, host);
        return;
    } catch (const std::exception& e) {
        failure = host.failure_text(e);
        trace = host.failure_trace(e);
    }
    client::message_failed(host, failure, trace);
}

// ---- link events --------------------------------------------------------------------------

void OrderClient::link_connected(const std::string& msg, OrderHost& host) {
    link_connected_steps(msg, host, [&] {
        // Read before the interpreter is freed, since the step below must not call the host.
        const std::string uid = host.userid();
        auto session = this->session();
        if (!session) throw std::logic_error("the order client has not been started");
        auto open = [&] { session->open(uid); };
        host.unlocked(open);
    });
}

void OrderClient::link_disconnected(const std::string& msg, OrderHost& host) {
    // Taking the numbers also empties the session's list, so a later disconnect does not report
    // them again. Without a session there is nothing to take.
    link_disconnected_steps(msg, host, [&] {
        // Requests written on the failed connection without an answer may or
        // may not have reached the server: the caller hears of each once.
        if (auto session = this->session())
            for (const std::string& seq : session->take_unanswered()) {
                const std::string text = "wirelink_on_disconnected -seq " + seq +
                                         " no answer before the order link failed; its fate is unknown";
                host.report(text);
                host.log(text);
            }
    });
}

void OrderClient::link_error(const std::string& error, OrderHost& host) {
    link_error_steps(error, host, "_wirelink_on_error -Exception ", client::FailureOrder::LogFirst);
}

// The gate for replace_order: any other value is refused before a request is built, which lets the
// change hooks treat whatever is neither a reduce nor a change as a cancel.
bool OrderClient::change_kind(const order::Value& kind) noexcept {
    return kind.is(order::vocabulary::CANCEL_ORDER) || kind.is(order::vocabulary::DELETE_ORDER) ||
           kind.is(order::vocabulary::CHANGE_ORDER);
}

// The table names the fields to convert, so one reload serves both markets. In the domestic table
// the price becomes a float and the four quantities integers.
void OrderClient::normalize_working_order(order::Record& rec, const OrderTable& table) {
    order::normalize_history_row(rec, table.working);
}

}  // namespace varnex::trade
