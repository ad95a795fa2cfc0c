#include "core/session/session.h"

#include <cstdlib>
#include <cstring>

#include "core/session/text.h"
#include "core/session/version.h"
#include "core/util/messages.h"
#include "core/util/urlencode.h"

namespace varnex::session {

namespace {

const char* message(const char* name) {
    for (const auto& e : messages::error_table)
        if (std::strcmp(e.name, name) == 0) return e.text;
    return name;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Wipes the secrets of a login however the call ends.
struct SecretGuard {
    std::vector<std::string*> secrets;
    ~SecretGuard() {
        for (auto* s : secrets) wipe(*s);
    }
};

void log_if(Environment& env, const std::string& line) {
    if (env.has_log()) env.log(line);
}

// Log line and callback text of a report, then the failure result. The log
// line may be a masked copy of the report.
LoginResult refuse(Environment& env, const std::string& report, const std::string& error,
                   const std::string* logged = nullptr) {
    log_if(env, logged ? *logged : report);
    env.report(report);
    return {false, error};
}

// In a handler: the caught failure's text, logged and reported after
// `prefix`. A failure that must pass is rethrown.
std::string report_caught(Environment& env, const char* prefix, const std::exception& e) {
    std::optional<std::string> t = env.failure_text(e);
    if (!t) throw;
    std::string line = prefix + *t;
    log_if(env, line);
    env.report(line);
    return std::move(*t);
}

// Every value put into a query string is percent-encoded, so that no value
// can add or change a parameter.
std::string query_value(std::string_view v) { return urlencode::encode_query_value(v); }

}  // namespace

const char* client_name(Client c) {
    switch (c) {
        case Client::homedeal: return "homedeal";
        case Client::abroaddeal: return "abroaddeal";
        case Client::homefeed: return "homefeed";
        case Client::abroadfeed: return "abroadfeed";
        case Client::equityfeed: return "equityfeed";
        case Client::homeledger: return "homeledger";
        case Client::abroadledger: return "abroadledger";
    }
    return "";
}

std::string login_sign_suffix() {
    const char* v = std::getenv("VARNEX_LOGIN_SIGN_SUFFIX");
    if (!v || !*v)
        throw Failure(
            "VARNEX_LOGIN_SIGN_SUFFIX is not set: the login signing suffix is needed for the certificate check");
    std::string s(v);
    bool ascii = s.size() == 15;
    for (unsigned char c : s) ascii = ascii && c >= 0x21 && c < 0x7f;
    if (!ascii) throw Failure("VARNEX_LOGIN_SIGN_SUFFIX must be 15 printable ASCII characters");
    return s;
}

// ---------------------------------------------------------------- login

LoginResult Session::login(LoginArgs args, Environment& env) {
    SecretGuard guard{{&args.password, &args.ca_password}};
    if (!starts_with(args.url, "http://") && !starts_with(args.url, "https://")) return {false, text::kInvalidUrl};
    try {
        return login_steps(args, env);
    } catch (const std::exception& e) {
        return {false, report_caught(env, "login -Exception ", e)};
    }
}

LoginResult Session::login_steps(LoginArgs& a, Environment& env) {
    // A running session is left exactly as it is: its log, its web API client
    // and its clients stay; only the refusal is written to its log.
    if (logged_in_) return refuse(env, std::string("login -") + text::kAlreadyLoggedIn, text::kAlreadyLoggedIn);

    // A log that an earlier attempt opened is closed before it is replaced.
    if (env.has_log()) env.close_log();
    env.open_log();
    env.log("login -url " + a.url + " userid " + a.userid + " version " + a.version);

    const std::string api_base = a.url + "/DOLMAR_webapi";
    env.open_webapi(api_base);

    if (a.userid.empty()) return refuse(env, std::string("login -") + message("MSG001"), message("MSG001"));
    if (a.password.empty()) return refuse(env, std::string("login -") + message("MSG002"), message("MSG002"));

    PostData request{{{"LoginIP", login_ip(a.url)},
                      {"Userid", a.userid},
                      {"Password", base64(a.password)},
                      {"Version", a.version},
                      {"Platform", "Python"}},
                     true};
    HttpReply reply;
    try {
        reply = env.post("/login", request);
    } catch (...) {
        wipe(request.members[2].second);
        throw;
    }
    wipe(request.members[2].second);
    if (!reply.ok) return refuse(env, "login -" + reply.errormessage, reply.errormessage);

    SettingsView view = env.adopt_settings(reply.body, api_base, a.ca_path, a.ca_password);

    // A client counts as permitted only when its flag is exactly true.
    if (!view.auth_homefeed && !view.auth_abroadfeed && !view.auth_homedeal && !view.auth_abroaddeal)
        return refuse(env, std::string("login -") + message("MSG008"), message("MSG008"));

    if (view.checkmode == "1" || view.checkmode == "2") {
        if (!view.signid)
            throw Failure("unsupported operand type(s) for +: '" + view.signid_type + "' and 'str'");
        const std::string signed_text = *view.signid + login_sign_suffix();
        SignReply signature = env.sign(*view.signid, signed_text, a.ca_path, a.ca_password);
        if (!signature.isok) {
            // The signer's message may name the signing id (a personal identity): masked in the log.
            const std::string report = std::string("login -") + text::kCertificateCheck + signature.errormsg;
            // The log also names the file and why it failed (never the password).
            std::string logged = report;
            if (!signature.cause.empty()) logged += " -certificate " + a.ca_path + ": " + signature.cause;
            logged = mask(logged, *view.signid);
            return refuse(env, report, text::kCertificateCheck + signature.errormsg, &logged);
        }
        PostData check{{{"ori_data", urlencode::encode_keeping(signed_text, "/")},
                        {"sign_data", urlencode::encode_keeping(signature.sign_data, "/")},
                        {"idno", env.encrypt_identity(*view.signid)}},
                       true};
        HttpReply verified = env.post("/VA", check);
        if (!verified.ok)
            return refuse(env, std::string("login -") + text::kCertificateCheck + verified.errormessage,
                          text::kCertificateCheck + verified.errormessage);
    }

    load_catalogues(env);

    for (Client c : kStartOrder) env.wire_relay(c);
    for (Client c : kStartOrder) env.hand_settings(c);
    // From here on clients run: a failure stops all seven again, so that a
    // repeated login never finds a client started twice.
    try {
        for (Client c : kStartOrder) env.start(c);
        logged_in_ = true;
        env.copy_test_mode();
        env.log("login -OK");
    } catch (...) {
        logged_in_ = false;
        try {
            close_all(env);
        } catch (...) {
        }
        throw;
    }

    // The session is live now; an unreadable current version only goes to the log.
    try {
        if (!view.current_version) throw std::invalid_argument("the current version is not a text");
        Version current = Version::parse(*view.current_version);
        Version mine = Version::parse(a.version);
        if (mine < current) {
            env.log(std::string("login -") + text::kUpdate);
            return {true, text::kUpdate};
        }
    } catch (const std::invalid_argument& e) {
        env.log(std::string("login -目前版本無法判讀 ") + e.what());
    }
    return {true, ""};
}

void Session::close_all(Environment& env) {
    for (Client c : kCloseOrder) env.close(c);
}

void Session::logout(Environment& env) {
    if (logged_in_ && env.has_log()) env.log("logout");
    close_all(env);
    if (env.has_log()) env.close_log();
    logged_in_ = false;
    env.drop_settings();
}

// ---------------------------------------------------------------- relay

void Session::relay(const std::string& relay_name, const std::string& text, Environment& env) {
    std::string message = relay_name + " " + text;
    if (env.has_log()) env.log(message);
    env.report(message);
}

void Session::callback_failed(const std::string& text, Environment& env) {
    if (env.has_log()) env.log("_callback " + text);
}

// ---------------------------------------------------------------- catalogues

void Session::load_catalogues(Environment& env) {
    // One catalogue: posted to the route that `route` makes, installed as
    // `which` when the answer is good; a failure is reported after `prefix`.
    auto load = [&](const char* prefix, auto&& route, Catalogue which) {
        try {
            HttpReply r = env.post(route(), PostData::empty_text());
            if (r.ok) env.install(which, r.body);
        } catch (const std::exception& e) {
            report_caught(env, prefix, e);
        }
    };
    load("_ini_products j62 -Exception ", [] { return std::string("/J62"); }, Catalogue::homelines);
    load(
        "_ini_products tickerrecord -Exception ",
        [&] {
            std::optional<AccountKey> first = env.first_account();
            if (!first) throw Failure("");
            return "/tickerrecord?brokerid=" + query_value(first->company) + "&actno=" + query_value(first->actno);
        },
        Catalogue::abroadlines);
    load("_ini_products exchange -Exception ", [] { return std::string("/exchange"); }, Catalogue::exchanges);
}

// ---------------------------------------------------------------- queries

namespace {

template <typename Body>
QueryResult guarded(Environment& env, const char* prefix, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return {false, report_caught(env, prefix, e), false};
    }
}

// The end of every catalogue query: posts `data` to `route`; a failed answer
// is logged after `prefix` and given back; the answer's rows become the
// records `which`, counted in the log after `counted`.
QueryResult post_for_records(Environment& env, const char* prefix, const std::string& route, const PostData& data,
                             Records which, const char* counted) {
    HttpReply r = env.post(route, data);
    if (!r.ok) {
        log_if(env, prefix + r.errormessage);
        return {false, r.errormessage, false};
    }
    size_t n = env.take_records(which, r.body);
    log_if(env, counted + std::to_string(n));
    return {true, "", true};
}

}  // namespace

QueryResult Session::domestic_contracts(const Arg& symbol, const Arg& type, Environment& env) {
    const char* prefix = "get_domestic_contracts -Exception ";
    return guarded(env, prefix, [&]() -> QueryResult {
        if (!logged_in_) return {false, text::kNotLoggedIn, false};
        log_if(env, "get_domestic_contracts -symbol " + symbol.shown);
        if (!symbol.length) throw Failure("object of type '" + symbol.type_name + "' has no len()");
        if (*symbol.length <= 2) return {false, text::kBadSymbol, false};
        std::string route;
        if (type.is_text && type.shown == "F")
            route = "/J61MF?kind_id=";
        else if (type.is_text && type.shown == "O")
            route = "/J61M?kind_id=";
        else
            return {false, text::kBadType, false};
        if (!symbol.is_text) throw Failure("can only concatenate str (not \"" + symbol.type_name + "\") to str");
        return post_for_records(env, prefix, route + query_value(symbol.shown), PostData::empty_text(),
                                Records::homeseries, "get_domestic_contracts -HomeseriesResponse ");
    });
}

QueryResult Session::foreign_contracts(const Arg& exchange, const Arg& symbol, const Arg& type, Environment& env) {
    const char* prefix = "get_foreign_contracts -Exception ";
    return guarded(env, prefix, [&]() -> QueryResult {
        if (!foreign_open(env)) return {false, text::kNoForeign, false};
        log_if(env, "get_foreign_contracts -exchange " + exchange.shown + " symbol " + symbol.shown + " type " +
                        type.shown);
        std::optional<AccountKey> first = env.first_account();
        if (!first) throw Failure("");
        std::string route = "/tickerseries?brokerid=" + query_value(first->company) +
                            "&actno=" + query_value(first->actno) + "&exchange=" + query_value(exchange.shown) +
                            "&symbol=" + query_value(symbol.shown) + "&type=" + query_value(type.shown);
        return post_for_records(env, prefix, route, PostData::empty_text(), Records::abroadseries,
                                "get_foreign_contracts -TickerseriesResponse ");
    });
}

QueryResult Session::domestic_product_info(bool truthy, const std::optional<std::string>& stripped,
                                           const std::string& failure, Environment& env) {
    const char* prefix = "get_domestic_product_info -Exception ";
    return guarded(env, prefix, [&]() -> QueryResult {
        if (!logged_in_) return {false, text::kNotLoggedIn, false};
        if (!truthy) return {false, text::kNoProduct, false};
        if (!stripped) throw Failure(failure);
        if (stripped->empty()) return {false, text::kNoProduct, false};
        log_if(env, "get_domestic_product_info -product " + *stripped);
        return post_for_records(env, prefix, "/Q01", PostData{{{"product", *stripped}}, true}, Records::homeline_info,
                                "get_domestic_product_info -response ");
    });
}

}  // namespace varnex::session
