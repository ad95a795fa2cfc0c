// varnex.varnex: the entry module. The entry class Varnex, the session
// settings UserSettings and account, parse_version and the result records.
//
// The session's steps run in the core (core/session/session.h); this module
// gives it the host's objects: the session log, the web API client, the
// settings object, the catalogue registries and the seven clients, which all
// stay plain attributes of the entry object.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/imported.h"
#include "bind/support/calls/method.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/records/record.h"
#include "bind/support/text/json.h"
#include "bind/support/text/kept.h"
#include "core/crypto/certkit.h"
#include "core/session/session.h"
#include "core/session/version.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace session = varnex::session;

namespace {

// ---------------------------------------------------------------- records

const RecordSpec kLoginResponse{
    "varnex.varnex", "LoginResponse", "登入回覆物件",
    {{.name = "ok", .doc = "登入成功與否", .type = "bool"}, {.name = "error", .doc = "錯誤訊息", .type = "str"}},
    RecordInit::Fields,
};

// Answer of get_domestic_contracts. `data` is None unless the query brought records; make_response
// decides that.
const RecordSpec kHomeseriesResponse{
    "varnex.varnex", "HomeseriesResponse", nullptr,
    {{.name = "ok", .doc = "成功與否", .type = "bool"},
     {.name = "error", .doc = "錯誤訊息", .type = "str"},
     {.name = "data", .doc = "內期合約資料", .type = "list[Homeseries] | None"}},
    RecordInit::Fields,
};

// Same three fields for get_foreign_contracts, so callers can treat the answers alike; only the
// element type of `data` differs.
const RecordSpec kAbroadseriesResponse{
    "varnex.varnex", "AbroadseriesResponse", nullptr,
    {{.name = "ok", .doc = "成功與否", .type = "bool"},
     {.name = "error", .doc = "錯誤訊息", .type = "str"},
     {.name = "data", .doc = "外期合約資料", .type = "list[Abroadseries] | None"}},
    RecordInit::Fields,
};

// Answer of get_domestic_product_info, whose `data` is a list even though one product is asked
// for.
const RecordSpec kHomelineInfoResponse{
    "varnex.varnex", "HomelineInfoResponse", nullptr,
    {{.name = "ok", .doc = "成功與否", .type = "bool"},
     {.name = "error", .doc = "錯誤訊息", .type = "str"},
     {.name = "data", .doc = "內期商品資訊", .type = "list[HomelineInfo] | None"}},
    RecordInit::Fields,
};

// Declared for scripts; nothing in the library makes or reads one. A plain
// record, so its text form never shows the password.
const RecordSpec kLoginData{
    "varnex.varnex", "LoginData", nullptr, {{.name = "userid", .type = "str"}, {.name = "password", .type = "str"}},
    RecordInit::Fields, false,
};

// One account of the login reply. user_settings_init builds these from the items under "accounts"
// and keys them by actno; first_account reads company and actno from them.
const RecordSpec kAccount{
    "varnex.varnex", "account", nullptr,
    {{.name = "company", .type = "str"},
     {.name = "actno", .type = "str"},
     {.name = "signid", .type = "str"},
     {.name = "alloworder", .type = "bool"},
     {.name = "groupno", .type = "str"}},
    RecordInit::FromJson, false,
};

// UserSettings: field name, then the key of the login reply (none: not read
// from the reply), in the order the constructor sets them.
enum class Kind { Value, Empty, Accounts, Servers, NoKey };
// One row of the table below. `key` is null for the kinds Empty and NoKey, which do not read it;
// the other kinds need it. The spellings are live names: the field homefeed_server_list is filled
// from the key hoemfeed_server_list, so correcting either side by itself breaks the lookup.
struct SettingField {
    const char* name;
    const char* key;
    Kind kind;
    const char* type;  // the kind of value its readers expect, as the typed stubs show it
};

// clang-format off
const SettingField kSettingFields[] = {
    {"url", nullptr, Kind::Empty, "str"},
    {"ca_path", nullptr, Kind::Empty, "str"},
    {"ca_password", nullptr, Kind::Empty, "str"},
    {"userid", "userid", Kind::Value, "str"},
    {"checkmode", "checkmode", Kind::Value, "str"},
    {"signid", "signid", Kind::Value, "str"},
    {"auth_homeledger", "auth_homeledger", Kind::Value, "bool"},
    {"auth_abroadledger", "auth_abroadledger", Kind::Value, "bool"},
    {"auth_homefeed", "auth_homefeed", Kind::Value, "bool"},
    {"auth_abroadfeed", "auth_abroadfeed", Kind::Value, "bool"},
    {"auth_equityfeed", "auth_equityfeed", Kind::Value, "bool"},
    {"auth_homedeal", "auth_homedeal", Kind::Value, "bool"},
    {"auth_abroaddeal", "auth_abroaddeal", Kind::Value, "bool"},
    {"homedeal_limit_counts", "homedeal_limit_counts", Kind::Value, "int"},
    {"abroaddeal_limit_counts", "abroaddeal_limit_counts", Kind::Value, "int"},
    {"homeledger_limit_counts", "homeledger_limit_counts", Kind::Value, "int"},
    {"abroadledger_limit_counts", "abroadledger_limit_counts", Kind::Value, "int"},
    {"hoemfeed_max_reg_counts", "hoemfeed_max_reg_counts", Kind::Value, "int"},
    {"abraodfeed_max_reg_counts", "abraodfeed_max_reg_counts", Kind::Value, "int"},
    {"accounts", "accounts", Kind::Accounts, "dict[str, account]"},
    {"homeledger_server_list", "homeledger_server_list", Kind::Servers, "dict[str, Server]"},
    {"abroadledger_server_list", "abroadledger_server_list", Kind::Servers, "dict[str, Server]"},
    {"homedeal_server_list", "homedeal_server_list", Kind::Servers, "dict[str, Server]"},
    {"abroaddeal_server_list", "abroaddeal_server_list", Kind::Servers, "dict[str, Server]"},
    {"homefeed_server_list", "hoemfeed_server_list", Kind::Servers, "dict[str, Server]"},
    {"abroadfeed_server_list", "abraodfeed_server_list", Kind::Servers, "dict[str, Server]"},
    {"equityfeed_server_list", nullptr, Kind::NoKey, "dict[str, Server]"},
    {"homeledger_default_serverip", "homeledger_default_serverip", Kind::Value, "str | None"},
    {"homeledger_default_serverport", "homeledger_default_serverport", Kind::Value, "int | None"},
    {"abroadledger_default_serverip", "abroadledger_default_serverip", Kind::Value, "str | None"},
    {"abroadledger_default_serverport", "abroadledger_default_serverport", Kind::Value, "int | None"},
    {"homefeed_default_serverip", "homefeed_default_serverip", Kind::Value, "str | None"},
    {"homefeed_default_serverport", "homefeed_default_serverport", Kind::Value, "int | None"},
    {"abroadfeed_default_serverip", "abroadfeed_default_serverip", Kind::Value, "str | None"},
    {"abroadfeed_default_serverport", "abroadfeed_default_serverport", Kind::Value, "int | None"},
    {"equityfeed_default_serverip", "equityfeed_default_serverip", Kind::Value, "str | None"},
    {"equityfeed_default_serverport", "equityfeed_default_serverport", Kind::Value, "int | None"},
    {"homedeal_default_serverip", "homedeal_default_serverip", Kind::Value, "str | None"},
    {"homedeal_default_serverport", "homedeal_default_serverport", Kind::Value, "int | None"},
    {"abroaddeal_default_serverip", "abroaddeal_default_serverip", Kind::Value, "str | None"},
    {"abroaddeal_default_serverport", "abroaddeal_default_serverport", Kind::Value, "int | None"},
    {"intervalSeconds", "api_intervalseconds", Kind::Value, "float"},
    {"api_currenvesion", "api_currenversion", Kind::Value, "str"},
    {"test_mode", "test_mode", Kind::Value, "object"},
    {"technical_analysis_ip", "technical_analysis_ip", Kind::Value, "str"},
    {"technical_analysis_token", "technical_analysis_token", Kind::Value, "str"},
};
// clang-format on
constexpr size_t kSettingCount = sizeof(kSettingFields) / sizeof(kSettingFields[0]);

// Keeps the record's fields in table order, so that row i of kSettingFields is also field i of the
// record. user_settings_init and the index constants below store values by that number.
std::vector<FieldSpec> setting_specs() {
    std::vector<FieldSpec> out;
    for (const auto& f : kSettingFields) out.push_back({.name = f.name, .type = f.type});
    return out;
}

// A plain record: identity equality and the interpreter's default text form,
// so the certificate password never shows in it.
const RecordSpec kUserSettings{"varnex.varnex", "UserSettings", nullptr, setting_specs(), RecordInit::FromJson,
                               false};

// Returns kSettingCount for an unknown name, which is one past the last field, so a name passed
// here must be in the table.
size_t setting_index(const char* name) {
    for (size_t i = 0; i < kSettingCount; ++i)
        if (std::string_view(kSettingFields[i].name) == name) return i;
    return kSettingCount;
}
// These three fields are not in the login reply. They start as empty strings and adopt_settings
// fills them by index.
const size_t kUrl = setting_index("url");
const size_t kCaPath = setting_index("ca_path");
const size_t kCaPassword = setting_index("ca_password");

// This module, set at import (a borrowed handle: a module lives for the
// process); the names below are looked up on first use.
nb::handle this_module;
// The lookup on first use matters for the types of this very module, which do not exist until the
// module body has added them.
VARNEX_IMPORTED(user_settings_type, "varnex.varnex", "UserSettings")
VARNEX_IMPORTED(account_type, "varnex.varnex", "account")
VARNEX_IMPORTED(server_type, "varnex.core.wirelink", "Server")
VARNEX_IMPORTED(webcaller_type, "varnex.core.webcaller", "Webcaller")
VARNEX_IMPORTED(sign_type, "varnex.core.sign", "Sign")
VARNEX_IMPORTED(aes256_encrypt, "varnex.core.crypto", "aes256_encrypt")
VARNEX_IMPORTED(homelines_holder, "varnex.product.homeline", "Homelines")
VARNEX_IMPORTED(homeline_type, "varnex.product.homeline", "Homeline")
VARNEX_IMPORTED(homeline_info_type, "varnex.product.homeline", "HomelineInfo")
VARNEX_IMPORTED(abroadlines_holder, "varnex.product.abroadline", "Abroadlines")
VARNEX_IMPORTED(abroadline_type, "varnex.product.abroadline", "Abroadline")
VARNEX_IMPORTED(exchanges_holder, "varnex.product.exchange", "EXCHANGES")
VARNEX_IMPORTED(exchange_type, "varnex.product.exchange", "EXCHANGE")
VARNEX_IMPORTED(homeseries_type, "varnex.product.homeseries", "Homeseries")
VARNEX_IMPORTED(abroadseries_type, "varnex.product.abroadseries", "Abroadseries")
VARNEX_IMPORTED(print, "builtins", "print")

nb::object item_of(nb::handle mapping, const char* key) {
    PyObject* k = PyUnicode_FromString(key);
    if (!k) throw nb::python_error();
    PyObject* v = PyObject_GetItem(mapping.ptr(), k);
    // Released before the result is checked, so the key is not leaked when the lookup fails.
    Py_DECREF(k);
    // The pending Python error, a KeyError for a missing key, is carried on to the caller as it
    // is.
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// UserSettings(data): every field from its key, in table order; the first
// missing key is the one reported. Lists become maps in list order, keyed by
// each record's actno or name.
void user_settings_init(nb::handle self, nb::handle data) {
    require_dict(data, "data");
    // Values are collected first and stored after the loop, so a missing key or a bad list item
    // leaves the object's fields unset and not half filled.
    std::vector<nb::object> values(kSettingCount);
    for (size_t i = 0; i < kSettingCount; ++i) {
        const SettingField& f = kSettingFields[i];
        switch (f.kind) {
            case Kind::Empty: values[i] = nb::str(""); break;
            // A new dict for each object, so two settings objects do not share one.
            case Kind::NoKey: values[i] = nb::dict(); break;
            case Kind::Value: values[i] = item_of(data, f.key); break;
            case Kind::Accounts:
            case Kind::Servers: {
                nb::object list = item_of(data, f.key);
                nb::dict map;
                const bool accounts = f.kind == Kind::Accounts;
                for (nb::handle item : list) {
                    // Each JSON item is passed whole to the record type, which builds its fields
                    // from it; an exception there ends the construction.
                    nb::object rec = (accounts ? account_type() : server_type())(item);
                    // With a repeated key the later record replaces the earlier one but keeps its
                    // place: actnos A, B, A give the keys A, B, with the third record under A.
                    map[rec.attr(accounts ? "actno" : "name")] = rec;
                }
                values[i] = map;
                break;
            }
        }
    }
    for (size_t i = 0; i < kSettingCount; ++i) record_set(self, i, values[i]);
}

// ---------------------------------------------------------------- entry object

struct Varnex {
    // Holds the session's own state. What scripts can see, such as logger, webcaller and the
    // clients, sits in the Python object's attributes and is reached through Env.
    session::Session core;
};

// The Python object of an entry object (borrowed: the running call holds it).
nb::handle self_of(Varnex& v) {
    nb::object o = nb::find(&v);
    // Without a Python object there are no attributes for Env to work on, so the call ends with an
    // exception.
    if (!o.is_valid()) throw std::runtime_error("Varnex instance not found");
    return o;
}

// Tests identity with True, not truthiness: a permission that arrives as 1 or "true" counts as not
// granted.
bool is_true(nb::handle v) { return v.ptr() == Py_True; }

// The session's surroundings: the entry object's attributes and the names of
// the entry module.
class Env final : public session::Environment {
public:
    // `self_` is a borrowed handle, so an Env may not outlive the call that made it. The methods
    // below build one on the stack for each call.
    explicit Env(nb::handle self) : self_(self) {}

    // The core is told only how many records there are; the Python list waits here until
    // make_response puts it in the answer. Both steps therefore have to use the same Env.
    nb::object records;  // the records of the last take_records

    void open_log() override {
        client_attrs::open_log(self_, "varnex.txt");
    }
    bool has_log() override {
        nb::object log = nb::getattr(self_, "logger");
        return truth(log);
    }
    void log(const std::string& line) override { client_attrs::log(self_, line); }
    // Sets the attribute to None after closing, so a repeated call does not close the same log
    // twice.
    void close_log() override {
        nb::object log = nb::getattr(self_, "logger");
        if (!log.is_none()) log.attr("close")();
        nb::setattr(self_, "logger", nb::none());
    }
    void report(const std::string& text) override { client_attrs::report(self_, text); }
    std::optional<std::string> failure_text(const std::exception& e) override { return ordinary_failure_text(e); }
    // Must run before post, which sends through the `webcaller` attribute; that attribute is None
    // on a new entry object.
    void open_webapi(const std::string& base) override {
        nb::setattr(self_, "webcaller", webcaller_type()(base, ""));
    }
    session::HttpReply post(const std::string& route, const session::PostData& data) override {
        nb::object body;
        if (data.object) {
            nb::dict d;
            // Strings are passed with their length, so a zero byte inside a key or value does not
            // cut it short.
            for (const auto& [k, v] : data.members) d[nb::str(k.c_str(), k.size())] = nb::str(v.c_str(), v.size());
            body = d;
        } else {
            // A request without an object body sends an empty string, not an empty dict.
            body = nb::str("");
        }
        nb::object r = nb::getattr(self_, "webcaller").attr("post")(route, body);
        session::HttpReply out;
        // `ok` decides which part of the reply is read: the text of `data` on success, the error
        // message otherwise. The other field of `out` keeps its default.
        out.ok = truth(r.attr("ok"));
        if (out.ok)
            out.body = nb::cast<std::string>(r.attr("data").attr("text"));
        else
            out.errormessage = text_of(r.attr("errormessage"));
        return out;
    }
    session::SettingsView adopt_settings(const std::string& body, const std::string& api_base,
                                         const std::string& ca_path, const std::string& ca_password) override {
        // Parsing and building come before anything is replaced, so a malformed reply raises while
        // the previous settings are still in place.
        nb::object parsed = json_loads(body);
        nb::object settings = user_settings_type()(parsed);
        // Has to come before the attribute is overwritten. hand_settings gives clients this same
        // object, so dropping the entry object's reference alone would not end the life of the
        // password in it.
        forget_password(nb::getattr(self_, "_usersettings"));
        nb::setattr(self_, "_usersettings", settings);
        // The reply does not carry these three values; they come from the login arguments. Clients
        // that are given the settings object read them from there.
        record_set(settings, kUrl, nb::str(api_base.c_str(), api_base.size()));
        record_set(settings, kCaPath, nb::str(ca_path.c_str(), ca_path.size()));
        record_set(settings, kCaPassword, nb::str(ca_password.c_str(), ca_password.size()));
        session::SettingsView view;
        // Gives no value when the attribute is not a str, so the core can tell a missing or
        // wrongly typed setting from an empty text.
        auto text = [&](const char* name) -> std::optional<std::string> {
            nb::object v = settings.attr(name);
            if (!PyUnicode_Check(v.ptr())) return std::nullopt;
            return nb::cast<std::string>(v);
        };
        view.checkmode = text("checkmode");
        view.signid = text("signid");
        // `signid` above has no value when the reply held something other than text; the type name
        // still says what it was.
        view.signid_type = Py_TYPE(settings.attr("signid").ptr())->tp_name;
        // The four permissions count only when the reply holds a real True, as is_true demands.
        view.auth_homefeed = is_true(settings.attr("auth_homefeed"));
        view.auth_abroadfeed = is_true(settings.attr("auth_abroadfeed"));
        view.auth_homedeal = is_true(settings.attr("auth_homedeal"));
        view.auth_abroaddeal = is_true(settings.attr("auth_abroaddeal"));
        // The field is spelled api_currenvesion while its key in the reply is api_currenversion.
        // This reads the field, so the name must match the table's first column.
        view.current_version = text("api_currenvesion");
        return view;
    }
    // With `_usersettings` already None there is no password to clear, and the call leaves things
    // as they are.
    void drop_settings() override {
        forget_password(nb::getattr(self_, "_usersettings"));
        nb::setattr(self_, "_usersettings", nb::none());
    }
    // Returns during the first pass of the loop. The dict keeps insertion order, so this is the
    // first account of the login reply; without accounts there is no value.
    std::optional<session::AccountKey> first_account() override {
        nb::object accounts = nb::getattr(self_, "_usersettings").attr("accounts");
        for (nb::handle acc : nb::iter(accounts.attr("values")())) {
            return session::AccountKey{text_of(acc.attr("company")), text_of(acc.attr("actno"))};
        }
        return std::nullopt;
    }
    // Either foreign permission is enough, orders or quotes. With `_usersettings` at None the
    // attribute lookup raises, so settings have to be adopted before this is asked.
    bool foreign_permitted() override {
        nb::object s = nb::getattr(self_, "_usersettings");
        return is_true(s.attr("auth_abroaddeal")) || is_true(s.attr("auth_abroadfeed"));
    }
    void copy_test_mode() override {
        // Copies the value as the reply gave it, with no conversion to bool, over the False set at
        // construction.
        nb::setattr(self_, "test_mode", nb::getattr(self_, "_usersettings").attr("test_mode"));
    }
    session::SignReply sign(const std::string& signid, const std::string& text, const std::string& ca_path,
                            const std::string& ca_password) override {
        // A new signer object is made for each call, so nothing is carried over in it from one
        // signature to the next.
        nb::object r = sign_type()().attr("sign")(signid, text, ca_path, ca_password);
        session::SignReply out;
        // Compares by equality, so an `isok` of 1 is accepted here, unlike in is_true. The
        // comparison can itself raise, which is the negative result.
        int eq = PyObject_RichCompareBool(r.attr("isok").ptr(), Py_True, Py_EQ);
        if (eq < 0) throw nb::python_error();
        out.isok = eq == 1;
        out.errormsg = text_of(r.attr("errormsg"));
        // sign_data is read only after success. On failure the cause comes from the crypto layer
        // and has to be fetched on the thread that signed.
        if (out.isok) out.sign_data = nb::cast<std::string>(r.attr("sign_data"));
        else out.cause = varnex::crypto::faultcause();  // the signer ran on this thread
        return out;
    }
    std::string encrypt_identity(const std::string& signid) override {
        return nb::cast<std::string>(aes256_encrypt()(signid));
    }
    // Replaces one catalogue with the records of a JSON list. The body is parsed first, so
    // unreadable JSON leaves the old catalogue in place.
    void install(session::Catalogue which, const std::string& body) override {
        nb::object parsed = json_loads(body);
        nb::dict map;
        switch (which) {
            case session::Catalogue::homelines:
                // The new dict is published empty and then filled through the same reference. If
                // an item fails, the registry holds the records up to that point and the old ones
                // are gone. A dict that a caller fetched earlier is not touched.
                nb::setattr(homelines_holder(), "Homelines", map);
                for (nb::handle item : parsed) {
                    nb::object rec = homeline_type()(item);
                    // A repeated kind_id replaces the earlier record.
                    map[rec.attr("kind_id")] = rec;
                }
                break;
            case session::Catalogue::abroadlines:
                nb::setattr(abroadlines_holder(), "Abroadlines", map);
                for (nb::handle item : parsed) {
                    nb::object rec = abroadline_type()(item);
                    // One symbol may be listed on several exchanges, so both go into the key:
                    // exchange X and symbol AB give "X|AB". get_foreign_products documents this
                    // form to callers, so it cannot change freely.
                    map[rec.attr("exchange") + nb::str("|") + rec.attr("symbol")] = rec;
                }
                break;
            case session::Catalogue::exchanges:
                nb::setattr(exchanges_holder(), "EXCHANGES", map);
                for (nb::handle item : parsed) {
                    nb::object rec = exchange_type()(item);
                    map[rec.attr("exchange")] = rec;
                }
                break;
        }
    }
    // Turns a JSON list into Python records and gives the core just their number.
    size_t take_records(session::Records which, const std::string& body) override {
        nb::object parsed = json_loads(body);
        // Values other than the two series kinds are built as HomelineInfo, so a new kind needs
        // its own branch here.
        nb::handle type = which == session::Records::homeseries     ? homeseries_type()
                          : which == session::Records::abroadseries ? abroadseries_type()
                                                                    : homeline_info_type();
        nb::list list;
        for (nb::handle item : parsed) list.append(type(item));
        // Assigned after the loop, so an item that fails to build leaves no partial list behind.
        records = list;
        return nb::len(list);
    }
    void wire_relay(session::Client c) override {
        std::string name = session::client_name(c);
        // Finds the relay by name: the client homefeed gets homefeed_on_error. A client therefore
        // needs an entry in kRelayNames, or the lookup raises.
        nb::setattr(client(c), "on_error", nb::getattr(self_, (name + "_on_error").c_str()));
    }
    void hand_settings(session::Client c) override {
        // Passes the object itself and not a copy, so the client also sees later changes to it,
        // among them the cleared password.
        nb::setattr(client(c), "_usersettings", nb::getattr(self_, "_usersettings"));
    }
    void start(session::Client c) override { client(c).attr("start")(); }
    void close(session::Client c) override { client(c).attr("close")(); }

private:
    // Looked up by attribute name at each use, so a client object that a script has put in place
    // of the original is the one that is used.
    nb::object client(session::Client c) { return nb::getattr(self_, session::client_name(c)); }

    // A settings object that goes out of use forgets the certificate password.
    static void forget_password(nb::handle settings) {
        // record_set writes by field index, which is meaningful only for this exact type. The
        // attribute is open to scripts and may hold something else, which is then left alone.
        auto* type = reinterpret_cast<PyTypeObject*>(user_settings_type().ptr());
        if (!settings.is_none() && Py_TYPE(settings.ptr()) == type)
            record_set(settings, kCaPassword, nb::str(""));
    }

    nb::handle self_;
};

// Describes a Python argument to the core without converting it: its text, whether it is a str,
// its type name and its length if it has one.
session::Arg arg_of(nb::handle v) {
    session::Arg a;
    a.shown = text_of(v);
    a.is_text = PyUnicode_Check(v.ptr());
    a.type_name = Py_TYPE(v.ptr())->tp_name;
    Py_ssize_t n = PyObject_Length(v.ptr());
    // None or an int has no length. That is not a failure here: the error is cleared and `length`
    // stays at its default.
    if (n < 0)
        PyErr_Clear();
    else
        a.length = static_cast<size_t>(n);
    return a;
}

nb::object make_response(nb::handle type, const session::QueryResult& r, const Env& env) {
    // Both conditions are needed: the result must claim data, and take_records must have stored a
    // list in this Env. Otherwise the caller gets None.
    nb::object data = r.has_data && env.records.is_valid() ? env.records : nb::none();
    return type(nb::arg("ok") = r.ok, nb::arg("error") = r.error, nb::arg("data") = data);
}

// Takes the module's public names: its __all__, or every name without a
// leading underscore.
void take_public_names(nb::module_& m, const char* module_name) {
    nb::object mod = nb::module_::import_(module_name);
    // A module without __all__ yields None here and is handled by the underscore rule below; one
    // with it has the last word, even for names that begin with an underscore.
    nb::object all = nb::getattr(mod, "__all__", nb::none());
    if (!all.is_none()) {
        for (nb::handle name : all) m.attr(name) = mod.attr(name);
        return;
    }
    nb::dict d = nb::borrow<nb::dict>(mod.attr("__dict__"));
    for (auto [k, v] : d) {
        std::string name = nb::cast<std::string>(k);
        // Copies the binding, not the value, and overwrites a name already in `m`, so of two
        // modules offering one name the one taken later wins.
        if (!name.empty() && name[0] != '_') m.attr(k) = v;
    }
}

// For modules where just a few names are wanted. A name the module lacks raises, and the import of
// the entry module then fails.
void take_names(nb::module_& m, const char* module_name, std::initializer_list<const char*> which) {
    nb::object mod = nb::module_::import_(module_name);
    for (const char* name : which) m.attr(name) = mod.attr(name);
}

const char* kLoginDoc =
    "登入\n\n"
    "Args:\n"
    "    url: 主機\n"
    "    userid: 登入帳號\n"
    "    password: 登入密碼\n"
    "    ca_path: 憑證路徑\n"
    "    ca_password: 憑證密碼\n\n"
    "Returns:\n"
    "    LoginResponse: ok 登入成功與否, error 錯誤訊息 (網址不符、帳號密碼錯誤、無任何權限、憑證檢查失敗等;\n"
    "    同時通知 on_error)。成功後七個用戶端已啟動, 結束前請呼叫 logout()";

const char* kLogoutDoc =
    "登出\n\n"
    "Example:\n"
    "    api = Varnex()\n"
    "    api.login(url, userid, password, ca_path, ca_password)\n"
    "    api.logout()";

const char* kCallbackDoc = "引發註冊事件\nArg:\ncallback 引發function\n*args 參數";

const char* kDomesticContractsDoc =
    "取得內期合約檔\n\n"
    "Args:\n"
    "    symbol: 商品代碼\n"
    "    type: 類別 F:期貨 O:選擇權\n\n"
    "Returns:\n"
    "    HomeseriesResponse: ok 成功與否, error 錯誤訊息, data 合約資料";

const char* kForeignContractsDoc =
    "取得外期商品檔\n\n"
    "Args:\n"
    "    exchange: 交易所\n"
    "    symbol: 商品\n"
    "    type: 類別 F:期貨 O:選擇權\n\n"
    "Returns:\n"
    "    AbroadseriesResponse: ok 成功與否, error 錯誤訊息, data 合約資料";

const char* kRelayDoc =
    "登入後作為該用戶端的 on_error: 將錯誤寫入記錄檔並轉給 Varnex.on_error\n\n"
    "Args:\n"
    "    error: 錯誤訊息 (文字或錯誤物件, 轉成文字)";

// "def <relay>(self, error: object) -> None", made once per relay.
const char* relay_signature(const char* relay) {
    // For homefeed_on_error the text is "def homefeed_on_error(self, error: object) -> None". It
    // goes through keep_name because the bound function may go on pointing to it after this string
    // would be gone.
    return keep_name(std::string("def ") + relay + "(self, error: object) -> None");
}

// Each name is a client's attribute name followed by _on_error, the form wire_relay builds. The
// relay lambdas capture these pointers, which stay valid because they are string literals.
const char* kRelayNames[] = {"homedeal_on_error",   "abroaddeal_on_error", "homefeed_on_error",
                             "abroadfeed_on_error", "equityfeed_on_error", "homeledger_on_error",
                             "abroadledger_on_error"};

}  // namespace

// Names from the other modules are taken first, then the records and the entry class are defined.
// The constructor finds its client classes among those names, so removing one of the lines below
// can break Varnex() and not just an import in a script.
NB_MODULE(varnex, m) {
    // The constructor and login read from the module at call time through this handle.
    this_module = m;

    take_public_names(m, "varnex.core.wirelink");
    take_public_names(m, "varnex.core.wireformat");
    take_public_names(m, "varnex.core.logger");
    take_public_names(m, "varnex.core.sign");
    take_names(m, "varnex.core.crypto", {"aes256_encrypt"});
    take_public_names(m, "varnex.account.homeledger");
    take_public_names(m, "varnex.account.abroadledger");
    take_names(m, "varnex.quote.homefeed", {"Homefeed"});
    take_names(m, "varnex.quote.abroadfeed", {"Abroadfeed"});
    take_names(m, "varnex.quote.equityfeed", {"Equityfeed"});
    take_names(m, "varnex.quote.abroadticks", {"FTickDataTrade"});
    take_names(m, "varnex.quote.hometicks", {"DTickDataTrade"});
    // Supplies the Homedeal class the constructor needs; the next line does the same for
    // Abroaddeal.
    take_public_names(m, "varnex.trade.homedeal");
    take_public_names(m, "varnex.trade.abroaddeal");
    take_public_names(m, "varnex.product.homeline");
    take_public_names(m, "varnex.product.homeseries");
    take_public_names(m, "varnex.product.abroadline");
    take_public_names(m, "varnex.product.exchange");
    take_public_names(m, "varnex.product.abroadseries");
    // Taken by name because its leading underscore hides it from the rule in take_public_names.
    // The package is already in the course of being imported here, so it must have set __version__
    // before it imports this module.
    take_names(m, "varnex", {"__version__"});
    m.attr("base64") = nb::module_::import_("base64");
    // Importing urllib alone does not load its submodule. After this line urllib.parse can be
    // reached through the attribute set below.
    nb::module_::import_("urllib.parse");
    m.attr("urllib") = nb::module_::import_("urllib");

    // The response types stay in local variables because the methods below capture them. Rebinding
    // the name in the module later does not change what those methods return.
    nb::object login_response = make_record_type(kLoginResponse);
    nb::object homeseries_response = make_record_type(kHomeseriesResponse);
    nb::object abroadseries_response = make_record_type(kAbroadseriesResponse);
    nb::object homeline_info_response = make_record_type(kHomelineInfoResponse);
    add_record_type(m, login_response);
    add_record_type(m, homeseries_response);
    add_record_type(m, abroadseries_response);
    add_record_type(m, homeline_info_response);

    // dynamic_attr gives each instance a dict, without which the attributes set in the constructor
    // could not be stored.
    nb::class_<Varnex> cls(m, "Varnex", nb::dynamic_attr());
    cls.def("__init__", [](nb::pointer_and_handle<Varnex> ph) {
        // nanobind has only reserved the memory, so the object is constructed in place before
        // anything else uses it.
        new (ph.p) Varnex();
        nb::handle self = ph.h;
        // The plain attributes are set up front, so that code which reads logger, webcaller or
        // _usersettings before a login finds None and not a missing attribute.
        nb::setattr(self, "on_error", nb::none());
        nb::setattr(self, "url", nb::none());
        nb::setattr(self, "test_mode", nb::bool_(false));
        nb::setattr(self, "_usersettings", nb::none());
        nb::setattr(self, "logger", nb::none());
        nb::setattr(self, "webcaller", nb::none());
        // The client classes are read from the module at each construction, so a class replaced
        // there before Varnex() is called is the one that gets built.
        nb::handle mod = this_module;
        nb::setattr(self, "homedeal", mod.attr("Homedeal")());
        nb::setattr(self, "abroaddeal", mod.attr("Abroaddeal")());
        nb::setattr(self, "homefeed", mod.attr("Homefeed")());
        nb::setattr(self, "abroadfeed", mod.attr("Abroadfeed")());
        nb::setattr(self, "equityfeed", mod.attr("Equityfeed")());
        nb::setattr(self, "homeledger", mod.attr("Homeledger")());
        nb::setattr(self, "abroadledger", mod.attr("Abroadledger")());
        // Goes through Python's print, so the line follows a redirected sys.stdout, which C++
        // output would not.
        print()(nb::str("The package version is ") + nb::str(mod.attr("__version__")));
    });
    // The flag is kept in the core and not in the instance dict, so Python code and the session's
    // steps look at one and the same state.
    cls.def_prop_rw(
        "login_status_flag", [](Varnex& v) { return v.core.logged_in(); },
        [](Varnex& v, bool flag) { v.core.set_logged_in(flag); }, "True while logged in");
    declare_attributes(cls, {{"on_error", slot_type("str")}, {"url", "str | None"}, {"test_mode", "bool"}});

    cls.def(
        "login",
        [login_response](Varnex& v, std::string url, std::string userid, std::string password, std::string ca_path,
                         std::string ca_password) {
            Env env(self_of(v));
            // nb::str converts the attribute, so a version that is not a str still gives text.
            std::string version = nb::cast<std::string>(nb::str(this_module.attr("__version__")));
            // Filled by position from six strings, so a swapped pair would compile without
            // complaint. The order has to follow the members of LoginArgs.
            session::LoginArgs args{std::move(url),     std::move(userid),      std::move(password),
                                    std::move(ca_path), std::move(ca_password), std::move(version)};
            session::LoginResult r = v.core.login(std::move(args), env);
            // A login the core turns down comes back as ok False with its text in `error`, not as
            // an exception.
            return login_response(nb::arg("ok") = r.ok, nb::arg("error") = r.error);
        },
        nb::sig("def login(self, url: str, userid: str, password: str, ca_path: str, ca_password: str) -> "
                "varnex.varnex.LoginResponse"),
        nb::arg("url"), nb::arg("userid"), nb::arg("password"), nb::arg("ca_path"), nb::arg("ca_password"),
        kLoginDoc);

    cls.def(
        "logout",
        [](Varnex& v) {
            Env env(self_of(v));
            v.core.logout(env);
        },
        nb::sig("def logout(self) -> None"), kLogoutDoc);

    // The relays bind as the interpreter's own methods, so that a client's
    // on_error compares equal to the relay it was given.
    for (const char* relay : kRelayNames) {
        // Made as a free function with an explicit self, because cls.def would produce nanobind's
        // own method type. python_method then wraps it for binding.
        nb::object fn = nb::cpp_function(
            [relay](nb::handle self, nb::handle error) {
                // Raises if the function is called with a self that is not a Varnex.
                Varnex& v = nb::cast<Varnex&>(self);
                Env env(self);
                // The error may be text, None or an error object. It is turned into text here, and
                // the relay name tells the core which client it came from.
                v.core.relay(relay, text_of(error), env);
            },
            nb::name(relay), nb::sig(relay_signature(relay)), nb::arg("self"), nb::arg("error").none(), kRelayDoc);
        nb::setattr(cls, relay, python_method(fn));
    }

    cls.def(
        "_callback",
        [](Varnex& v, nb::handle callback, nb::args args) {
            // A callback that was not set, such as None, is skipped without a report.
            if (!truth(callback)) return;
            // A failure in the caller's function is handed to the core instead of being raised, so
            // it does not break the code that fired the event. The Env is made only in that case.
            if (auto failure = call_caught(callback, args)) {
                Env env(self_of(v));
                v.core.callback_failed(*failure, env);
            }
        },
        nb::arg("callback").none(), nb::arg("args"), kCallbackDoc);

    cls.def("_ini_products", [](Varnex& v) {
        Env env(self_of(v));
        v.core.load_catalogues(env);
    });
    cls.def(
        "get_domestic_products",
        [](Varnex& v) -> nb::object {
            // The registry belongs to its module and not to this session, so it may hold records
            // while this object is logged out; the flag decides whether it is handed out.
            if (!v.core.logged_in()) return nb::none();
            // Read afresh on each call, because install puts a new dict in place at each load. A
            // dict kept from an earlier call is not refreshed.
            return homelines_holder().attr("Homelines");
        },
        nb::sig("def get_domestic_products(self) -> dict[str, varnex.product.homeline.Homeline] | None"),
        "登入後載入的內期商品\n\n"
        "Returns:\n"
        "    dict: 商品代碼 -> Homeline (登錄表本身); 未登入時 None");
    cls.def(
        "get_foreign_products",
        [](Varnex& v) -> nb::object {
            Env env(self_of(v));
            // The Env goes along because the foreign permissions are in the settings object, which
            // the core reaches only through it.
            if (!v.core.foreign_open(env)) return nb::none();
            return abroadlines_holder().attr("Abroadlines");
        },
        nb::sig("def get_foreign_products(self) -> dict[str, varnex.product.abroadline.Abroadline] | None"),
        "登入後載入的外期商品\n\n"
        "Returns:\n"
        "    dict: \"交易所|商品代碼\" -> Abroadline (登錄表本身); 未登入或無外期權限時 None");
    cls.def(
        "get_exchanges",
        [](Varnex& v) -> nb::object {
            Env env(self_of(v));
            // Passes the same gate as get_foreign_products, so the two foreign registries open and
            // close together.
            if (!v.core.foreign_open(env)) return nb::none();
            return exchanges_holder().attr("EXCHANGES");
        },
        nb::sig("def get_exchanges(self) -> dict[str, varnex.product.exchange.EXCHANGE] | None"),
        "登入後載入的外期交易所\n\n"
        "Returns:\n"
        "    dict: 交易所代碼 -> EXCHANGE (登錄表本身); 未登入或無外期權限時 None");
    cls.def(
        "get_accounts",
        [](Varnex& v) -> nb::object {
            nb::object s = nb::getattr(self_of(v), "_usersettings");
            // Both tests are needed: login_status_flag can be set from a script, so the flag may
            // be True while there are no settings.
            if (!v.core.logged_in() || s.is_none()) return nb::none();
            // A list made from a dict holds its keys, here the account numbers. As it is a new
            // list, the caller may change it without touching the settings.
            PyObject* keys = PySequence_List(s.attr("accounts").ptr());
            if (!keys) throw nb::python_error();
            return nb::steal(keys);
        },
        nb::sig("def get_accounts(self) -> list[str] | None"),
        "登入帳號的帳號清單\n\n"
        "Returns:\n"
        "    list[str]: 帳號 (新的清單, 依登入回覆順序); 未登入時 None");
    cls.def(
        "get_domestic_contracts",
        [homeseries_response](Varnex& v, nb::handle symbol, nb::handle type) {
            Env env(self_of(v));
            // The arguments arrive unchecked, None included, and arg_of describes them to the
            // core, so the core decides on them and its reason can come back in `error`.
            session::QueryResult r = v.core.domestic_contracts(arg_of(symbol), arg_of(type), env);
            return make_response(homeseries_response, r, env);
        },
        nb::sig("def get_domestic_contracts(self, symbol: str, type: str) -> varnex.varnex.HomeseriesResponse"),
        nb::arg("symbol").none(), nb::arg("type").none(), kDomesticContractsDoc);
    cls.def(
        "get_foreign_contracts",
        [abroadseries_response](Varnex& v, nb::handle exchange, nb::handle symbol, nb::handle type) {
            Env env(self_of(v));
            session::QueryResult r =
                v.core.foreign_contracts(arg_of(exchange), arg_of(symbol), arg_of(type), env);
            // Has to be given the Env used for the query, since that is where take_records left
            // the list.
            return make_response(abroadseries_response, r, env);
        },
        nb::sig("def get_foreign_contracts(self, exchange: str, symbol: str, type: str) -> "
                "varnex.varnex.AbroadseriesResponse"),
        nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("type").none(), kForeignContractsDoc);
    cls.def(
        "get_domestic_product_info",
        [homeline_info_response](Varnex& v, nb::handle product) {
            Env env(self_of(v));
            // Truthiness is taken first and may run the argument's own __bool__ or __len__, which
            // can raise; that is the negative result handled below.
            int truth = PyObject_IsTrue(product.ptr());
            std::optional<std::string> stripped;
            std::string failure;
            if (truth < 0) {
                failure = fetch_error_text();
                // Counts the product as not empty, so that the core receives the exception's text
                // and not the sign of a blank code.
                truth = 1;
            } else if (PyUnicode_Check(product.ptr())) {
                // Uses Python's strip, which also removes Unicode blanks: " AB " becomes "AB". A
                // text of blanks alone is truthy and arrives as an empty string.
                stripped = nb::cast<std::string>(product.attr("strip")());
            } else {
                // Words the failure as the interpreter would: the argument 5 gives "'int' object
                // has no attribute 'strip'". For None the same kind of text is built, but truth is
                // 0, so the core learns of both.
                failure = std::string("'") + Py_TYPE(product.ptr())->tp_name + "' object has no attribute 'strip'";
            }
            session::QueryResult r = v.core.domestic_product_info(truth == 1, stripped, failure, env);
            return make_response(homeline_info_response, r, env);
        },
        nb::sig("def get_domestic_product_info(self, product: str) -> varnex.varnex.HomelineInfoResponse"),
        nb::arg("product").none(),
        "取得內期商品資訊\n\n"
        "Args:\n"
        "    product: 內期商品代碼\n\n"
        "Returns:\n"
        "    HomelineInfoResponse: ok 成功與否, error 錯誤訊息, data 商品資訊 (HomelineInfo 清單);\n"
        "    未登入、代碼空白或查詢失敗時 ok 為 False, error 為原因 (同時通知 on_error)");

    m.def(
        "parse_version",
        [](nb::handle version_str) {
            // none() lets None get this far, so that it is refused here like other values that are
            // not text.
            require_str(version_str, "version_str");
            session::Version v = session::Version::parse(nb::cast<std::string>(version_str));
            // Passes through decimal text because a Python int has no size limit, so a version
            // number beyond 64 bits stays exact.
            nb::object out = nb::steal(PyLong_FromString(v.decimal().c_str(), nullptr, 10));
            if (!out.is_valid()) throw nb::python_error();
            return out;
        },
        nb::sig("def parse_version(version_str: str) -> int"), nb::arg("version_str").none(),
        "版本文字 (例如 \"1.2.3\") 換算成可比較的整數; 不是文字時 TypeError");

    add_record_type(m, make_record_type(kLoginData));
    // account_type looks this up by name while the settings are being built, so the name must stay
    // "account".
    add_record_type(m, make_record_type(kAccount));
    nb::object user_settings = make_record_type(kUserSettings);
    // Replaces the initializer that came with the record type, because settings need fixed
    // defaults and maps keyed by name. is_method makes it bind, so UserSettings(data) passes the
    // new object as self.
    nb::setattr(user_settings, "__init__",
                nb::cpp_function([](nb::handle self, nb::handle data) { user_settings_init(self, data); },
                                 nb::is_method(), nb::arg("data")));
    // Added under the name user_settings_type looks for. adopt_settings and forget_password both
    // depend on finding this exact type.
    add_record_type(m, user_settings);
}
