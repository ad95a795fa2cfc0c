// The account-query clients (domestic and foreign): their HTTP client on the
// account service, log and rate limiter, the service's connect test, the
// server choice, the queries and the shutdown.
//
// Every query is one request of the function-code service, described by one
// row of a table (Operation): its parameters, its begin line, which values
// make up the positional body ("TAG0", "TAG1", ...), its function code and
// how the answer becomes its result. One engine (Ledger::query) runs them
// all, in this order: permission, begin line, rate limit, account, strikes,
// body, send line, request, response line, outcome; any failure on the way
// ends in the query's "-Exception" report. The two markets differ only in
// the tables below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/account/records.h"
#include "core/client/host.h"
#include "core/client/servers.h"

namespace varnex::account {

// ---- the operations ----------------------------------------------------------------------

struct Param {
    const char* name;
    const char* dflt;  // default text; null: required
};

// Where a value of the request body comes from.
struct BodyValue {
    enum Kind : unsigned char { Arg, Company, Group, Text, Strike } kind;
    int arg = -1;            // Arg, Strike: the caller's argument
    const char* text = "";   // Text
};

enum class Answer : unsigned char {
    FirstRecord,  // one record of the first row
    Records,      // one record per row, in order
    Status,       // the first row's "TAG2" says whether the broker accepted ("00"); "TAG3" says why not
};

struct Operation {
    const char* name;    // the method: "get_margin"
    const char* code;    // function code: "107"
    const char* label;   // of the send, response and failure lines: "margin"
    std::vector<Param> params;
    // The begin line: each label followed by the text form of its argument, then `begin_end`.
    std::vector<std::pair<const char*, int>> begin;
    const char* begin_end;
    int account = 0;           // the argument holding the account number
    std::vector<int> strikes;  // arguments that must hold a strike, tested in order
    std::vector<BodyValue> body;
    Answer answer;
    const RecordLayout* record;  // FirstRecord, Records
    const char* result;          // the result record's type: "DMarginResponse"
    bool keyword_error = false;  // the web client's failure goes to on_error(error=...)
    const char* doc = nullptr;   // the method's documentation
};

struct Market {
    const char* log_file;        // "homeledger.txt"
    const char* permission;      // "auth_homeledger"
    const char* limit_setting;   // "homeledger_limit_counts"
    const char* server_list;     // "homeledger_server_list"
    const char* unknown_server;  // set_sever_by_name: the name is not in the list
    bool report_before_log;      // start without a service address: report first, then log
    std::span<const Operation> operations;
};

extern const Market kHomeMarket;
extern const Market kAbroadMarket;

// The refusal texts of the strike checks.
std::string strike_refusal(const char* param);           // "strikeprice1 必須為數值"
std::string strike_not_finite(const char* param);        // "strikeprice1 必須為有限數值"

// ---- what a query needs of the caller's side ----------------------------------------------

// A strike as the caller gave it.
struct StrikeArg {
    bool is_text = false;
    std::string text;   // is_text: its UTF-8
    double number = 0;  // otherwise: the number
};

// How the first row of a status answer reads.
enum class Verdict { NoRows, Accepted, Refused };

// One call of a query: the caller's arguments, the settings, the web client,
// the log and the result the call returns. A host call that fails throws;
// the engine hands the exception back through `caught`.
class QueryHost {
public:
    virtual ~QueryHost() = default;
    virtual void log(const std::string& line) = 0;
    virtual void report(const std::string& text) = 0;   // on_error(text), when set
    virtual bool limiter_allows() = 0;
    virtual std::string arg_text(int arg) = 0;           // the argument's text form
    virtual bool account_known(int arg) = 0;             // the argument is a key of the accounts
    // A strike argument: text, or a number; anything that is neither throws.
    virtual StrikeArg strike_arg(int arg) = 0;
    // Makes the request body of `op` (strike texts in the order of op.strikes)
    // and returns its text form.
    virtual std::string make_body(const Operation& op, const std::vector<std::string>& strikes) = 0;
    // Sends the body with the function code; true when the web client reports success.
    virtual bool send(const Operation& op) = 0;
    virtual void log_reply(const std::string& head) = 0;  // head + the text form of the web client's result
    // The outcomes; each sets what the call returns.
    virtual void refuse(const Operation& op, const std::string& text) = 0;  // ok false, error text
    virtual void reply_failed(const Operation& op) = 0;  // reports the web client's errormessage; ok false with it
    virtual void deliver(const Operation& op) = 0;       // ok true with the answer's records (may throw)
    virtual Verdict verdict() = 0;                       // Status answers (may throw)
    virtual void accepted(const Operation& op) = 0;      // ok true, error ""
    virtual void refused_by_broker(const Operation& op) = 0;  // ok false, error = the first row's "TAG3"
    // A failure the query caught: keeps it for the result (ok false, error the
    // failure itself) and returns its text. Rethrows what must not be caught
    // (the interpreter's interrupt and exit requests).
    virtual std::string caught(const Operation& op, std::exception_ptr failure) = 0;
};

// ---- the client --------------------------------------------------------------------------

class Ledger {
public:
    static constexpr const char* kServicePath = "/WS_GetJson";
    static constexpr long kWindowMs = 60000;  // the account query limit counts per minute

    explicit Ledger(const Market& market) : market_(market) {}

    const Market& market() const noexcept { return market_; }
    const Operation* operation(std::string_view name) const;

    // Makes the HTTP client, the log and the limiter, then tests the service
    // when account queries are permitted and the settings name it. Catches nothing.
    void start(client::Host& host);
    // Switches the client off and closes its log; the settings stay.
    void close(client::Host& host);

    // get_current_server / get_server_list: false (after reporting) when the client is off.
    bool may_answer(client::Host& host);

    // set_sever_by_name: nullopt while off (reported); false when `name` is
    // not a server of the list (reported); otherwise the result of the one
    // connect test, after the callbacks it calls for (the new address stays
    // whatever the test gave). `choose` moves the HTTP client to the server
    // and returns false when there is no such server.
    template <class Choose>
    std::optional<bool> choose_server(client::Host& host, const std::string& name_text, Choose&& choose) {
        const client::ServerChoice c{market_.server_list, true, client::kNoConnection, market_.unknown_server};
        switch (client::choose_server(enabled(), host, c, name_text, choose)) {
            case client::Chosen::Refused:
                return std::nullopt;
            case client::Chosen::Unknown:
                return false;
            case client::Chosen::Switched:
                break;
        }
        const bool passed = test_service(host).first;
        if (passed) host.log("set_severbyname OK");
        return passed;
    }

    // Runs one query to its end; the host holds the result.
    void query(QueryHost& host, const Operation& op);

    bool enabled() const noexcept { return enabled_.load(); }
    void set_enabled(bool v) noexcept { enabled_ = v; }

    // Answers read straight from their JSON text into records (a diagnostic).
    void count_direct_answer() noexcept { ++direct_answers_; }
    std::uint64_t direct_answers() const noexcept { return direct_answers_.load(); }

private:
    // The connect test and the callbacks it calls for.
    std::pair<bool, std::string> test_service(client::Host& host);

    const Market& market_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint64_t> direct_answers_{0};
};

}  // namespace varnex::account
