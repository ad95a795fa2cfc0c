// The session of the entry object: login, the error relay, catalogue loading,
// the contract and product-information queries, and logout.
//
// `Session` holds the login state and runs every step of these operations. What
// lives in the host's objects (the session log, the web API client, the
// settings object, the catalogue registries, the seven clients, the caller's
// callback) it reaches through `Environment`, which the entry module
// implements. A failure inside an environment call is a C++ exception; the
// environment says whether a caught one is an ordinary failure (reported and
// turned into a failure result) or one that must reach the caller.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnex::session {

// A failure raised by the session itself; its text is the failure text.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// The seven clients, in the order of construction, wiring and start.
enum class Client { homedeal, abroaddeal, homefeed, abroadfeed, equityfeed, homeledger, abroadledger };
inline constexpr std::array<Client, 7> kStartOrder{Client::homedeal,   Client::abroaddeal, Client::homefeed,
                                                   Client::abroadfeed, Client::equityfeed, Client::homeledger,
                                                   Client::abroadledger};
inline constexpr std::array<Client, 7> kCloseOrder{Client::homedeal,   Client::abroaddeal, Client::homeledger,
                                                   Client::abroadledger, Client::homefeed, Client::abroadfeed,
                                                   Client::equityfeed};
const char* client_name(Client c);  // "homedeal", ...

// The catalogues that login loads, and the record lists the queries return.
enum class Catalogue { homelines, abroadlines, exchanges };
enum class Records { homeseries, abroadseries, homeline_info };

// The body of a web API post: the empty text, or a JSON object of text members.
struct PostData {
    std::vector<std::pair<std::string, std::string>> members;
    bool object = false;
    static PostData empty_text() { return {}; }
};

// What a post gave back: on success the reply's body text, else the error text.
struct HttpReply {
    bool ok = false;
    std::string errormessage;
    std::string body;
};

struct SignReply {
    bool isok = false;
    std::string errormsg;
    std::string sign_data;
    // For the log only: which certificate failure it was, where the message
    // does not tell (a file that cannot be read or a wrong password); empty
    // when it does.
    std::string cause;
};

// What login reads of the settings it has just built. Values of another kind
// than the one expected are absent here.
struct SettingsView {
    std::optional<std::string> checkmode;        // a text
    std::optional<std::string> signid;           // a text
    std::string signid_type;                     // type name of the value, for a failure text
    bool auth_homefeed = false;                  // each: exactly true in the reply
    bool auth_abroadfeed = false;
    bool auth_homedeal = false;
    bool auth_abroaddeal = false;
    std::optional<std::string> current_version;  // a text
};

// The broker id and account number of an account, as texts.
struct AccountKey {
    std::string company;
    std::string actno;
};

// An argument of a query as the caller gave it.
struct Arg {
    std::string shown;             // its text form, for log lines and routes
    bool is_text = true;           // a text (then `shown` is the text itself)
    std::optional<size_t> length;  // its length in characters, when it has one
    std::string type_name;         // for failure texts
};

class Environment {
public:
    virtual ~Environment() = default;

    // The session log ("varnex.txt" under the working directory's "logs").
    virtual void open_log() = 0;  // makes a new one and keeps it; throws when it cannot
    virtual bool has_log() = 0;
    virtual void log(const std::string& line) = 0;
    virtual void close_log() = 0;  // closes the log and lets it go

    // The caller's error callback; nothing happens when it is unset.
    virtual void report(const std::string& text) = 0;

    // The text of a failure caught by a catch-all, or nothing when the failure
    // must pass to the caller (an interrupt, a request to leave).
    virtual std::optional<std::string> failure_text(const std::exception& e) = 0;

    // The web API client (login URL + "/DOLMAR_webapi").
    virtual void open_webapi(const std::string& base) = 0;
    virtual HttpReply post(const std::string& route, const PostData& data) = 0;

    // Session settings: built from the login reply's body and kept (also when
    // the login fails later); the three values of login are set on it.
    virtual SettingsView adopt_settings(const std::string& body, const std::string& api_base,
                                        const std::string& ca_path, const std::string& ca_password) = 0;
    // Lets the settings go, wiping the certificate password they hold.
    virtual void drop_settings() = 0;
    // The first account of the current settings (none: no accounts); throws
    // when there are no settings.
    virtual std::optional<AccountKey> first_account() = 0;
    // Whether the current settings allow foreign trading or foreign quotes.
    virtual bool foreign_permitted() = 0;
    virtual void copy_test_mode() = 0;

    // Certificates.
    virtual SignReply sign(const std::string& signid, const std::string& text, const std::string& ca_path,
                           const std::string& ca_password) = 0;
    virtual std::string encrypt_identity(const std::string& signid) = 0;

    // Replaces a catalogue registry with the records of a reply body.
    virtual void install(Catalogue which, const std::string& body) = 0;
    // Builds the records of a query reply and keeps them for the result;
    // returns their number.
    virtual size_t take_records(Records which, const std::string& body) = 0;

    // The clients.
    virtual void wire_relay(Client c) = 0;
    virtual void hand_settings(Client c) = 0;
    virtual void start(Client c) = 0;
    virtual void close(Client c) = 0;
};

struct LoginArgs {
    std::string url;
    std::string userid;
    std::string password;
    std::string ca_path;
    std::string ca_password;
    std::string version;  // the library's version text
};

struct LoginResult {
    bool ok = false;
    std::string error;
};

// Result of a query; its records (when `has_data`) are kept by the environment.
struct QueryResult {
    bool ok = false;
    std::string error;
    bool has_data = false;
};

// Texts the caller sees.
namespace text {
inline constexpr const char* kInvalidUrl = "無效的URL，必須以http://或https://開頭";
inline constexpr const char* kAlreadyLoggedIn = "已經登入";
inline constexpr const char* kCertificateCheck = "登入簽驗檢查:憑證有誤!請檢查憑證! ";
inline constexpr const char* kUpdate = "請更新使用目前版本";
inline constexpr const char* kNotLoggedIn = "尚未登入";
inline constexpr const char* kNoForeign = "尚未登入或未有外期權限";
inline constexpr const char* kBadSymbol = "請輸入正確商品代碼";
inline constexpr const char* kBadType = "請輸入正確類別";
inline constexpr const char* kNoProduct = "請輸入商品代碼";
}  // namespace text

// The login signing suffix agreed with the broker's web API, from the
// environment variable VARNEX_LOGIN_SIGN_SUFFIX (15 ASCII characters). Throws
// Failure with a clear text when it is unset or malformed.
std::string login_sign_suffix();

class Session {
public:
    bool logged_in() const { return logged_in_; }
    void set_logged_in(bool v) { logged_in_ = v; }
    // The foreign catalogues and queries are open: logged in, with the
    // foreign permission.
    bool foreign_open(Environment& env) const { return logged_in_ && env.foreign_permitted(); }

    LoginResult login(LoginArgs args, Environment& env);
    void logout(Environment& env);

    // The relay of one client's report: "<relay name> " + text to the log and
    // to the caller's callback.
    void relay(const std::string& relay_name, const std::string& text, Environment& env);
    // A failure of a callback run through the callback guard.
    void callback_failed(const std::string& text, Environment& env);

    void load_catalogues(Environment& env);

    QueryResult domestic_contracts(const Arg& symbol, const Arg& type, Environment& env);
    QueryResult foreign_contracts(const Arg& exchange, const Arg& symbol, const Arg& type, Environment& env);
    // `product`: its truth, and the text with surrounding white space removed
    // (none when it is not a text; `failure` then says why).
    QueryResult domestic_product_info(bool truthy, const std::optional<std::string>& stripped,
                                      const std::string& failure, Environment& env);

private:
    LoginResult login_steps(LoginArgs& args, Environment& env);
    void close_all(Environment& env);

    bool logged_in_ = false;
};

}  // namespace varnex::session
