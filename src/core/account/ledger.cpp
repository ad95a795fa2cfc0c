#include "core/account/ledger.h"

#include "core/account/strike.h"
#include "core/util/messages.h"

namespace varnex::account {

namespace {

// Both account clients work on the one account service address of the settings.
constexpr const char* kBase = "abroadledger_default_serverip";
constexpr const char* kNoData = "沒有資料";

using B = BodyValue;
constexpr B arg(int i) { return {B::Arg, i}; }
constexpr B text(const char* t) { return {B::Text, -1, t}; }
constexpr B kCompany{B::Company};
constexpr B kGroup{B::Group};
constexpr B kEmpty{B::Text, -1, ""};

const Operation kHomeOperations[] = {
    {"get_margin", "107", "margin", {{"actno", nullptr}, {"currency", nullptr}},
     {{"get_margin actno", 0}, {" currency", 1}}, " begin", 0, {},
     {arg(0), kCompany, kEmpty, kEmpty, arg(1), kEmpty, kEmpty},
     Answer::FirstRecord, &kDMargin, "DMarginResponse", true,
     "保證金查詢 (107): actno 帳號, currency 幣別; 傳回 DMarginResponse, data 為第一列的 DMargin"},
    {"get_position", "103", "position", {{"actno", nullptr}, {"groupid", ""}, {"trader", ""}},
     {{"get_position actno", 0}, {" groupid", 1}, {" trader", 2}}, " begin", 0, {},
     {arg(0), kCompany, kEmpty, kEmpty, kEmpty, kEmpty},
     Answer::Records, &kDPosition, "DPositionResponse", false,
     "即時部位查詢 (103): actno 帳號 (groupid, trader 只記入記錄檔); 傳回 DPositionResponse, data 為 DPosition 清單"},
    {"get_unliquidation", "102", "unliquidation",
     {{"actno", nullptr}, {"currency", ""}, {"action", "3"}, {"sort", ""}},
     {{"get_unliquidation actno", 0}, {" currency", 1}, {" action", 2}, {" sort", 3}}, " begin", 0, {},
     {arg(0), kCompany, kEmpty, kEmpty, arg(1), arg(2), kEmpty, kEmpty, arg(3)},
     Answer::Records, &kDUnliquidation, "DUnliquidationResponse", false,
     "未平倉彙總查詢 (102): actno 帳號, currency 幣別, action 預設 \"3\", sort 排序; "
     "傳回 DUnliquidationResponse, data 為 DUnliquidation 清單"},
    {"get_combine", "119", "combine",
     {{"type", nullptr}, {"actno", nullptr}, {"comno1", nullptr}, {"comym1", nullptr}, {"strikeprice1", nullptr},
      {"callput1", nullptr}, {"bs1", nullptr}, {"qty1", nullptr}, {"comno2", nullptr}, {"comym2", nullptr},
      {"strikeprice2", nullptr}, {"callput2", nullptr}, {"bs2", nullptr}, {"qty2", nullptr}},
     {{"get_combine actno", 1}, {" comno1", 2}, {" , comym1 ", 3}, {", strikeprice1", 4}, {" ,callput1", 5},
      {",bs1", 6}, {",qty1", 7}, {",comno2", 8}, {",comym2", 9}, {",strikeprice2", 10}, {",callput2", 11},
      {",bs2", 12}, {",qty2", 13}},
     " begin", 1, {4, 10},
     {kCompany, arg(1), arg(0), text("0001"), text("0001"), arg(2), arg(3), {B::Strike, 4}, arg(5), arg(6),
      arg(7), arg(8), arg(9), {B::Strike, 10}, arg(11), arg(12), arg(13), kEmpty, kEmpty, kEmpty},
     Answer::Status, nullptr, "Response", false,
     "組合、拆解申請 (119): type 1 拆解, 2 全部拆解, 3 組合; 兩腳的商品、月份、履約價 (數值)、買賣權、買賣別及口數; "
     "傳回 Response (ok, error)"},
    {"get_net", "120", "net", {{"actno", nullptr}}, {{"get_net actno", 0}}, "  begin", 0, {},
     {kCompany, arg(0), text("2"), text("0001"), text("0001"), kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
      kEmpty},
     Answer::Status, nullptr, "Response", false, "沖銷申請 (120): actno 帳號; 傳回 Response (ok, error)"},
};

// The foreign queries send one body: account, company, group, empty.
const Operation kAbroadOperations[] = {
    {"get_margin", "009", "margin", {{"actno", nullptr}}, {{"get_margin actno", 0}}, " begin", 0, {},
     {arg(0), kCompany, kGroup, kEmpty}, Answer::Records, &kFMargin, "FMarginResponse", false,
     "保證金查詢 (009): actno 帳號; 傳回 FMarginResponse, data 為 FMargin 清單"},
    {"get_position", "002", "position", {{"actno", nullptr}, {"groupid", ""}, {"trader", ""}},
     {{"get_position actno", 0}, {" groupid", 1}, {" trader", 2}}, " begin", 0, {},
     {arg(0), kCompany, kGroup, kEmpty}, Answer::Records, &kFPosition, "FPositionResponse", false,
     "即時部位查詢 (002): actno 帳號 (groupid, trader 只記入記錄檔); 傳回 FPositionResponse, data 為 FPosition 清單"},
    {"get_unliquidation", "021", "unliquidation", {{"actno", nullptr}}, {{"get_unliquidation actno", 0}},
     "  begin", 0, {}, {arg(0), kCompany, kGroup, kEmpty}, Answer::Records, &kFUnliquidation,
     "FUnliquidationResponse", false,
     "未平倉彙總查詢 (021): actno 帳號; 傳回 FUnliquidationResponse, data 為 FUnliquidation 清單"},
};

std::string text_of(std::string_view v) { return std::string(v); }

}  // namespace

const Market kHomeMarket{"homeledger.txt",         "auth_homeledger", "homeledger_limit_counts",
                         "homeledger_server_list", "查無主機",        true,
                         kHomeOperations};
const Market kAbroadMarket{"abroadledger.txt",         "auth_abroadledger", "abroadledger_limit_counts",
                           "abroadledger_server_list", client::kNoConnection, false,
                           kAbroadOperations};

std::string strike_refusal(const char* param) { return std::string(param) + " 必須為數值"; }
std::string strike_not_finite(const char* param) { return std::string(param) + " 必須為有限數值"; }

const Operation* Ledger::operation(std::string_view name) const {
    for (const Operation& op : market_.operations) {
        if (name == op.name) return &op;
    }
    return nullptr;
}

void Ledger::start(client::Host& host) {
    host.open_webcaller("webcaller", kBase, kServicePath);
    host.open_log(market_.log_file);
    enabled_ = host.permitted(market_.permission);
    host.open_limiter(market_.limit_setting, kWindowMs);
    if (!enabled_) {
        host.report(client::kNoConnection);
        return;
    }
    if (host.setting_is_none(kBase)) {
        if (market_.report_before_log) host.report(client::kNoConnection);
        host.log(client::kNoConnection);
        if (!market_.report_before_log) host.report(client::kNoConnection);
        return;
    }
    auto [ok, result] = test_service(host);
    host.log("connect server -" + host.setting_text(kBase) + " " + result);
}

std::pair<bool, std::string> Ledger::test_service(client::Host& host) {
    auto result = host.connect_test();
    if (result.first) {
        host.notify(client::Callback::Connected);
    } else {
        host.report("連線失敗");
        host.notify(client::Callback::ServiceLost);
    }
    return result;
}

void Ledger::close(client::Host& host) {
    enabled_ = false;
    host.close_log();
}

bool Ledger::may_answer(client::Host& host) { return client::may_answer_servers(enabled(), host); }

void Ledger::query(QueryHost& host, const Operation& op) {
    auto refuse = [&](const std::string& text) {
        host.report(text);
        host.refuse(op, text);
    };
    try {
        if (!enabled()) return refuse(text_of(messages::kNotAllowed));  // nothing logged, nothing counted
        std::string begin;
        for (const auto& [label, index] : op.begin) begin += label + host.arg_text(index);
        host.log(begin + op.begin_end);
        if (!host.limiter_allows()) return refuse(text_of(messages::kPerMinuteLimit));
        if (!host.account_known(op.account)) return refuse(text_of(messages::kAccountNotAllowed));

        std::vector<std::string> strikes;
        for (int index : op.strikes) {
            const char* param = op.params[static_cast<std::size_t>(index)].name;
            const StrikeArg given = host.strike_arg(index);
            double value = given.number;
            if (given.is_text) {
                auto number = strike_number(given.text);
                if (!number) return refuse(strike_refusal(param));
                value = *number;
            }
            auto text = strike_text(value);
            if (!text) return refuse(strike_not_finite(param));
            strikes.push_back(std::move(*text));
        }

        const std::string label = op.label;
        host.log(label + " -send " + host.make_body(op, strikes));
        const bool ok = host.send(op);
        host.log_reply(label + " -response ");
        if (!ok) return host.reply_failed(op);
        if (op.answer != Answer::Status) return host.deliver(op);
        switch (host.verdict()) {
            case Verdict::NoRows: return refuse(kNoData);
            case Verdict::Accepted: return host.accepted(op);
            case Verdict::Refused: return host.refused_by_broker(op);
        }
    } catch (...) {
        // A failure while this is reported is not caught again.
        const std::string line = std::string(op.label) + " -Exception " + host.caught(op, std::current_exception());
        host.report(line);
        host.log(line);
    }
}

}  // namespace varnex::account
