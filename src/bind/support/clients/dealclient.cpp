// The order clients' binding (varnex.trade.homedeal, varnex.trade.abroaddeal):
// one host of the core's order client (core/trade/orderclient.h) over the
// client's Python attributes, the caller's order and change objects, the
// history queries, the working-order reload and the order link's frames.
//
// The client's attributes (log, link, limiter, HTTP client, settings, the
// caller's callbacks) are plain Python attributes, as the caller and the
// entry object see them. The order road runs in C++: order entry numbers,
// records and writes its request without the GIL, and the order link's
// frames go from the receive thread straight into the order book; Python is
// used only to read the caller's objects and to build and deliver records.
#include "bind/support/clients/dealclient.h"

#include <nanobind/stl/string.h>
#include <structmember.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/imported.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/io/linkhandler.h"
#include "bind/support/io/logger.h"
#include "bind/support/records/catalogue.h"
#include "bind/support/records/corerecord.h"
#include "bind/support/records/record.h"
#include "bind/support/text/json.h"
#include "bind/support/text/pyrepr.h"
#include "bind/support/text/text.h"
#include "core/link/link.h"
#include "core/util/limiter.h"
#include "core/util/messages.h"
#include "core/util/rotation.h"
#include "core/wire/frame.h"

namespace varnex::bind {

namespace order = varnex::order;
namespace trade = varnex::trade;
namespace msg = varnex::messages;

namespace {

VARNEX_IMPORTED(sign_type, "varnex.core.sign", "Sign")

#define NAME(id) static const AttrName name_##id(#id)

}  // namespace

// Reads fields of the caller's record objects: straight from the slots when
// the object is exactly the library's record type, by attribute otherwise
// (a missing slot, or another kind of object, gives the interpreter's own
// AttributeError).
class FieldReader {
public:
    FieldReader(nb::handle type, std::span<const char* const> names)
        : type_(reinterpret_cast<PyTypeObject*>(type.ptr())) {
        for (const char* n : names) {
            Py_ssize_t offset = -1;
            if (type_->tp_members)
                for (const PyMemberDef* m = type_->tp_members; m->name; ++m)
                    if (std::strcmp(m->name, n) == 0 && m->type == T_OBJECT_EX) offset = m->offset;
            fields_.push_back({PyUnicode_InternFromString(n), offset});
        }
    }
    nb::object get(nb::handle obj, std::size_t i) const {
        const Field& f = fields_[i];
        if (Py_TYPE(obj.ptr()) == type_ && f.offset >= 0)
            if (PyObject* v = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj.ptr()) + f.offset))
                return nb::borrow(v);
        PyObject* v = PyObject_GetAttr(obj.ptr(), f.name);
        if (!v) throw nb::python_error();
        return nb::steal(v);
    }

private:
    struct Field {
        PyObject* name;
        Py_ssize_t offset;
    };
    PyTypeObject* type_;
    std::vector<Field> fields_;
};

namespace {

// ---- small conversions ----------------------------------------------------------

// `v == False` as the interpreter compares (0 and 0.0 equal False too).
bool equals_false(nb::handle v) {
    const int r = PyObject_RichCompareBool(v.ptr(), Py_False, Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

bool is_exact_text(nb::handle v, std::string_view text) {
    if (!PyUnicode_CheckExact(v.ptr())) return false;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
    if (!p) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(p, static_cast<std::size_t>(n)) == text;
}

// mapping[key], or nothing when the mapping has no such key (other failures raise).
nb::object lookup(nb::handle mapping, nb::handle key) {
    PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (v) return nb::steal(v);
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        return nb::object();
    }
    throw nb::python_error();
}

// A caught C++ failure as a Python exception object (for results that carry the failure itself).
nb::object failure_object(const std::exception& e) {
    PyObject* type = PyExc_RuntimeError;
    if (dynamic_cast<const order::MissingKey*>(&e)) type = PyExc_KeyError;
    else if (dynamic_cast<const order::FieldTypeError*>(&e)) type = PyExc_TypeError;
    else if (dynamic_cast<const std::invalid_argument*>(&e)) type = PyExc_ValueError;
    if (auto* k = dynamic_cast<const order::MissingKey*>(&e)) return nb::handle(type)(py_str(k->key));
    return nb::handle(type)(py_str(e.what()));
}

// ---- the client's attributes -------------------------------------------------------

nb::object settings_of(nb::handle self) {
    NAME(_usersettings);
    return get_attr(self, name__usersettings);
}

// The core logger behind the client's `logger` when it is the library's own
// BackgroundLogger (lines then go straight into its queue, from any thread).
std::shared_ptr<varnex::util::Logger> core_logger(nb::handle self) {
    NAME(logger);
    return library_logger(get_attr(self, name_logger));
}

}  // namespace

// The library's own Limiter is asked directly (its trace line still goes
// through onTracem).
bool limiter_allows(nb::handle self) {
    static const AttrName name_limiter("_limmiter");
    nb::object lim = get_attr(self, name_limiter);
    static const PyTypeObject* limiter_type = reinterpret_cast<PyTypeObject*>(nb::type<varnex::Limiter>().ptr());
    if (Py_TYPE(lim.ptr()) == limiter_type) {
        const varnex::Limiter::Check c = nb::cast<varnex::Limiter&>(lim).check();
        if (c.traced) lim.attr("onTracem")(py_str(varnex::Limiter::trace_text(c)));
        return c.allowed;
    }
    return !equals_false(lim.attr("check_count_by_minute")());
}

namespace {

// ---- log lines the interpreter's way ---------------------------------------------------

// "<label> <text form of obj> begin": the log line that opens an order or a
// change. The library's own log formats it on its writer thread from a copy
// of the record's values.
void append_begin(std::string& out, std::string_view captured) {
    append_captured_record(out, captured);
    out += " begin";
}

// `logger`: the client's core logger (core_logger), or null.
void log_begin(nb::handle self, const std::shared_ptr<varnex::util::Logger>& logger, const char* label,
               nb::handle obj, nb::handle record_type) {
    std::string head(label);
    head.push_back(' ');
    std::string captured;
    if (capture_record(captured, obj.ptr(), reinterpret_cast<PyTypeObject*>(record_type.ptr()))) {
        if (logger) {
            logger->log(std::move(head), std::move(captured), &append_begin);
            return;
        }
        append_begin(head, captured);
    } else {
        head += text_of(obj);
        head += " begin";
    }
    client_attrs::log(self, head);
}

// The log form of a request frame as sent: the interpreter's text form of
// its plain bytes, with the signing id, the signed text and the signature
// masked. Runs on the log's writer thread.
void append_masked_frame(std::string& out, std::string_view frame, std::string (*mask)(std::string_view)) {
    const std::string plain = varnex::rotation::shift_right(varnex::wire::kHeaderLength, std::string(frame));
    append_bytes_repr(out, mask(plain));
}

// The request line from one captured piece: the request number's length (one
// byte), the number, then the rotated frame; the label is the line's head.
// Capturing it costs one copy on the way to the wire; the rest is the writer's.
}  // namespace

void append_numbered_frame(std::string& out, std::string_view data, std::string (*mask)(std::string_view)) {
    const std::size_t n = static_cast<unsigned char>(data.front());
    out += " -seq ";
    out += data.substr(1, n);
    out += " data ";
    append_masked_frame(out, data.substr(1 + n), mask);
}

namespace {

// "wirelink_on_message -function b'300' reply ['...', ...]": the header's
// function as the interpreter prints bytes, the body fields as it prints a
// list of texts. The library's own log formats it on its writer thread from
// `data`: the 3 function bytes, then each field as a 4-byte length and its text.
void append_function_line(std::string& out, std::string_view data) {
    append_bytes_repr(out, data.substr(0, 3));
    out += " reply [";
    data.remove_prefix(std::min<std::size_t>(3, data.size()));
    for (bool first = true; data.size() >= 4; first = false) {
        std::uint32_t n = 0;
        std::memcpy(&n, data.data(), sizeof n);
        data.remove_prefix(sizeof n);
        if (!first) out += ", ";
        append_text_repr(out, data.substr(0, n));
        data.remove_prefix(std::min<std::size_t>(n, data.size()));
    }
    out.push_back(']');
}

void function_line(nb::handle self, std::span<const std::uint8_t> frame, const std::vector<std::string>& fields) {
    std::string data(reinterpret_cast<const char*>(frame.data()) + 20, 3);
    for (const std::string& f : fields) {
        const auto n = static_cast<std::uint32_t>(f.size());
        data.append(reinterpret_cast<const char*>(&n), sizeof n);
        data += f;
    }
    std::string head = "wirelink_on_message -function ";
    if (auto logger = core_logger(self)) {
        logger->log(std::move(head), std::move(data), &append_function_line);
        return;
    }
    append_function_line(head, data);
    client_attrs::log(self, head);
}

// ---- the host of the core's steps --------------------------------------------------------

// Calls callback(*args) unless it is none or otherwise false; its ordinary
// failure goes to on_error as `form` says (its text, or the failure itself),
// and to the log with its traceback.
void run_callback(nb::handle self, nb::handle callback, nb::handle args, client::CallbackFailure form) {
    if (!truth(callback)) return;
    auto failure = call_caught_as(callback, args, form);
    if (!failure) return;
    client_attrs::report_value(self, failure->reported);
    client_attrs::log(self, failure->logged);
}

void call_back(nb::handle self, const char* name, nb::handle arg) {
    nb::object cb = nb::getattr(self, name);
    if (!cb.is_none()) cb(arg);
}

NAME(alloworder);
NAME(company);
NAME(userid);

class DealHost final : public ClientHostOf<trade::OrderHost> {
public:
    DealHost(nb::handle self, const DealMarket& market) : ClientHostOf(self), market_(market) {}

    std::string failure_text(const std::exception& e) override { return bind::failure_text(e); }
    std::string failure_trace(const std::exception& e) override { return bind::failure_trace(e); }
    void unlocked(trade::StepRef step) override {
        nb::gil_scoped_release free;
        step();
    }
    bool limiter_allows() override { return bind::limiter_allows(self_); }
    // The client's log, read once per host (an order call reads it before its
    // begin line and again for its request line).
    std::shared_ptr<varnex::util::Logger> direct_log() override {
        if (!logger_read_) {
            logger_ = core_logger(self_);
            logger_read_ = true;
        }
        return logger_;
    }
    varnex::util::Logger::Formatter request_format() override { return market_.request_format; }
    void log_received(std::span<const std::uint8_t> frame, const std::vector<std::string>& fields) override {
        function_line(self_, frame, fields);
    }

    // The session settings, read once per host.
    nb::handle settings() {
        if (!settings_.is_valid()) settings_ = settings_of(self_);
        return settings_;
    }

    std::string userid() override { return client_attrs::userid(settings()); }
    order::Value userid_value() override { return checked_value(get_attr(settings(), name_userid)); }
    double interval_seconds() override { return client_attrs::interval_seconds(settings_of(self_)); }

    std::vector<trade::AccountKey> accounts() override {
        std::vector<trade::AccountKey> out;
        nb::object accounts = nb::getattr(settings_of(self_), "accounts");
        for (nb::handle account : nb::iter(accounts.attr("values")())) {
            nb::object company = account.attr("company"), actno = account.attr("actno");
            if (!PyUnicode_Check(company.ptr())) raise_arg_type_error("company", "str", company);
            if (!PyUnicode_Check(actno.ptr())) raise_arg_type_error("actno", "str", actno);
            out.push_back({std::string(utf8_of(company).view), std::string(utf8_of(actno).view)});
        }
        return out;
    }
    bool session_account(const order::Value& actno) override {
        nb::object accounts = nb::getattr(settings_of(self_), "accounts");
        const int r = PySequence_Contains(accounts.ptr(), to_python(actno).ptr());
        if (r < 0) throw nb::python_error();
        return r == 1;
    }

    Signing signing() override {
        NAME(checkmode);
        Signing s;
        nb::object checkmode = get_attr(settings(), name_checkmode);
        if (!is_exact_text(checkmode, "1") && !is_exact_text(checkmode, "2")) return s;
        s.asked = true;
        signid_ = settings().attr("signid");
        s.id = request_value(signid_);
        if (PyUnicode_Check(signid_.ptr())) s.id_text = std::string(utf8_of(signid_).view);
        return s;
    }
    Signature sign(const std::string& text) override {
        nb::object result = sign_type()().attr("sign")(signid_, py_str(text), settings().attr("ca_path"),
                                                       settings().attr("ca_password"));
        Signature s;
        if (truth(result.attr("isok"))) {
            s.ok = true;
            s.data = request_value(result.attr("sign_data"));
        } else {
            s.refusal = text_of(result.attr("errorcode")) + " " + text_of(result.attr("errormsg"));
        }
        return s;
    }

    void on_reply(const order::RecordPtr& order) override { call_back(self_, "on_reply", py_record(order)); }
    void on_fill(const order::RecordPtr& order, const order::RecordPtr& fill) override {
        nb::object f = py_record(fill);
        call_back(self_, "on_reply", py_record(order));
        call_back(self_, "on_match", f);
    }
    void call_guarded(client::Callback callback) override {
        run_callback(self_, nb::getattr(self_, client_attrs::callback_name(callback)), nb::tuple(),
                     market_.table().callback_failure);
    }

    // A caller's value as a request value; a text without a UTF-8 form is
    // refused as the encoder refuses it.
    static order::Value checked_value(nb::handle h) {
        order::Value v;
        assign_checked(v, h);
        return v;
    }
    static void assign_checked(order::Value& v, nb::handle h) {
        try {
            assign_request_value(v, h);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_UnicodeEncodeError)) throw;
            throw trade::UnencodableText(text_of(e.value()));
        }
    }

private:
    const DealMarket& market_;
    nb::object settings_, signid_;  // signid_: read by signing(), used by sign()
    std::shared_ptr<varnex::util::Logger> logger_;
    bool logger_read_ = false;
};

// ---- the caller's object of order() and replace_order() ----------------------------------

// Reads fields of the caller's record objects: straight from the slots when
// the object is exactly the library's record type, by attribute otherwise
// (a missing slot, or another kind of object, gives the interpreter's own
// AttributeError).
// One reader per market and kind of object, made at first use and kept
// (the GIL guards the making).
const FieldReader& order_fields(const DealMarket& m) {
    if (!m.order_reader) m.order_reader = new FieldReader(m.order_object(), m.table().order_fields);
    return *m.order_reader;
}
const FieldReader& change_fields(const DealMarket& m) {
    if (!m.change_reader) m.change_reader = new FieldReader(m.replace_object(), m.table().change_fields);
    return *m.change_reader;
}

class DealCall final : public trade::OrderCall {
public:
    DealCall(DealHost& host, nb::handle self, nb::handle obj, nb::handle type, const FieldReader& fields)
        : host_(host), self_(self), obj_(obj), type_(type), f_(fields) {}

    nb::object note;  // the caller's note, once taken

    void log_begin(const char* label) override { bind::log_begin(self_, host_.direct_log(), label, obj_, type_); }
    void take_note() override { note = f_.get(obj_, trade::kFieldNote); }
    Account account() override {
        NAME(accounts);
        Account a;
        actno_ = f_.get(obj_, trade::kFieldActno);
        account_ = lookup(get_attr(host_.settings(), name_accounts), actno_);
        if (!account_.is_valid()) return a;
        a.found = true;
        a.refuses_orders = equals_false(get_attr(account_, name_alloworder));
        return a;
    }
    order::Value company() override { return DealHost::checked_value(get_attr(account_, name_company)); }
    order::Value field(std::size_t i) override {
        return DealHost::checked_value(i == trade::kFieldActno && actno_.is_valid() ? actno_ : f_.get(obj_, i));
    }
    void field_into(std::size_t i, order::Value& into) override {
        DealHost::assign_checked(into, i == trade::kFieldActno && actno_.is_valid() ? actno_ : f_.get(obj_, i));
    }
    std::string text_field(std::size_t i) override {
        nb::object v = f_.get(obj_, i);
        if (!PyUnicode_Check(v.ptr())) raise_arg_type_error("str", "str", v);
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
        if (!p) {
            nb::python_error e;
            if (!e.matches(PyExc_UnicodeEncodeError)) throw e;
            throw trade::UnencodableText(text_of(e.value()));
        }
        return std::string(p, static_cast<std::size_t>(n));
    }
    bool exact_text(std::size_t i) override { return PyUnicode_CheckExact(f_.get(obj_, i).ptr()); }
    bool listed(std::size_t exchange, std::size_t symbol) override {
        return foreign_symbol_listed(f_.get(obj_, exchange), f_.get(obj_, symbol));
    }

private:
    DealHost& host_;
    nb::handle self_, obj_, type_;
    const FieldReader& f_;
    nb::object actno_, account_;
};

// DOrderResponse fields.
enum : std::size_t { kIssend, kErrorcode, kErrormsg, kNote, kSeq };

// The DOrderResponse of a call's result, with the caller's note once taken:
// made with its values in place (what its constructor's defaults would give
// the others: False and empty texts).
nb::object response_of(const DealMarket& m, const trade::OrderResult& r, const DealCall& call) {
    const nb::object empty = nb::steal(PyUnicode_FromStringAndSize("", 0));
    nb::object v[5];
    v[kIssend] = nb::bool_(r.sent);
    v[kErrorcode] = r.sent ? empty : py_str(r.code);
    v[kErrormsg] = r.sent ? empty : py_str(r.text);
    v[kNote] = call.note.is_valid() ? call.note : empty;
    v[kSeq] = r.sent ? py_str(r.seq) : empty;
    return new_record(m.order_response(), v);
}

}  // namespace

nb::object deal_order(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle obj) {
    DealHost host(self, m);
    DealCall call(host, self, obj, m.order_object(), order_fields(m));
    return response_of(m, core.order(call, host), call);
}

nb::object deal_replace_order(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle obj) {
    DealHost host(self, m);
    DealCall call(host, self, obj, m.replace_object(), change_fields(m));
    return response_of(m, core.replace_order(call, host), call);
}

namespace {

// ---- the order link's frames ------------------------------------------------------------

// Takes the order link's frames on its receive thread, without a bytes
// object or a Python call. Holds the client weakly (the client holds the link).
class DealSink final : public FrameSink {
public:
    DealSink(nb::handle client, trade::OrderClient& core, const DealMarket& m)
        : ref_(nb::steal(PyWeakref_NewRef(client.ptr(), nullptr))), core_(core), market_(m) {
        if (!ref_.is_valid()) throw nb::python_error();
    }
    void message(std::span<const std::uint8_t> frame) override {
        // The core lives inside the client: it is there while the client is.
        nb::object client = nb::borrow(PyWeakref_GetObject(ref_.ptr()));
        if (client.is_none()) return;
        DealHost host(client, market_);
        core_.frame(frame, host);
    }

private:
    nb::object ref_;
    trade::OrderClient& core_;
    const DealMarket& market_;
};

}  // namespace

void deal_attach_sink(nb::handle self, trade::OrderClient& core, const DealMarket& m) {
    nb::object w = nb::getattr(self, "_wirelink");
    if (Py_TYPE(w.ptr()) != reinterpret_cast<PyTypeObject*>(nb::type<Wirelink>().ptr())) return;
    nb::cast<Wirelink&>(w).handler->sink = std::make_shared<DealSink>(self, core, m);
}

// ---- server choice --------------------------------------------------------------------

nb::object deal_set_server(nb::handle self, trade::OrderClient& core, nb::handle servername) {
    ClientHost host(self);
    const client::ServerChoice choice = core.server_choice();
    const client::Chosen r = core.choose_server(host, choice, text_of(servername), [&] {
        nb::object server = lookup(settings_of(self).attr(choice.list_key), servername);
        if (!server.is_valid()) return false;
        nb::object w = nb::getattr(self, "_wirelink");
        w.attr("host") = server.attr("ip");
        w.attr("port") = server.attr("port");
        return true;
    });
    return server_choice_answer(r, ServerAnswers::plain, choice.unknown);
}

namespace {

// ---- order and fill histories -------------------------------------------------------------

// A history query's arguments and answer as the caller's objects.
class DealHistory final : public trade::HistoryCall {
public:
    DealHistory(nb::handle self, const DealMarket& m, trade::History which, std::vector<nb::object> args)
        : self_(self), market_(m), fills_(which == trade::History::Fills), args_(std::move(args)) {}

    std::string arg_text(std::size_t i) override { return text_of(args_.at(i)); }
    bool known_account() override {
        nb::object accounts = settings_of(self_).attr("accounts");
        const int known = PySequence_Contains(accounts.ptr(), args_.at(0).ptr());
        if (known < 0) throw nb::python_error();
        return known == 1;
    }
    Posted post(const std::string& route) override {
        response_ = nb::getattr(self_, "webcaller").attr("post")(py_str(route), py_str(""));
        Posted p;
        p.shown = text_of(response_);
        p.ok = truth(response_.attr("ok"));
        if (!p.ok) {
            error_ = response_.attr("errormessage");
            p.message = text_of(error_);
        }
        return p;
    }
    // The rows: a JSON array of objects, each holding every key.
    void read_rows(std::span<const char* const> keys) override {
        nb::object parsed = json_loads(nb::cast<std::string>(response_.attr("data").attr("text")));
        if (!PyList_Check(parsed.ptr())) {
            PyErr_Format(PyExc_TypeError, "the history reply is not a JSON array but %.200s",
                         Py_TYPE(parsed.ptr())->tp_name);
            throw nb::python_error();
        }
        const order::Schema& schema = fills_ ? market_.fill_schema() : market_.order_schema();
        nb::list out;
        const Py_ssize_t n = PyList_GET_SIZE(parsed.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle row = PyList_GET_ITEM(parsed.ptr(), i);
            if (!PyDict_Check(row.ptr())) {
                PyErr_Format(PyExc_TypeError, "row %zd of the history reply is not a JSON object", i);
                throw nb::python_error();
            }
            order::RecordPtr rec = fills_ ? market_.new_fill() : market_.new_order();
            for (const char* key : keys) {
                nb::str k(key);
                PyObject* v = PyDict_GetItemWithError(row.ptr(), k.ptr());
                if (!v) {
                    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, k.ptr());
                    throw nb::python_error();
                }
                rec->set(schema.index(key), to_value(v, key));
            }
            records_.push_back(rec);
            out.append(py_record(rec));
        }
        rows_ = out;
    }
    std::string keep_failure(const std::exception& e) override {
        if (auto* p = dynamic_cast<const nb::python_error*>(&e)) {
            if (!is_ordinary(*p)) throw;
            error_ = nb::borrow(p->value());
        } else {
            error_ = failure_object(e);
        }
        return text_of(error_);
    }

    // The query's result record.
    nb::object result(const trade::HistoryResult& r) const {
        nb::handle type = fills_ ? market_.match_response() : market_.reply_response();
        using Kind = trade::HistoryResult::Kind;
        const bool ok = r.kind == Kind::Rows;
        nb::object error = ok ? nb::object(py_str("")) : r.kind == Kind::Refused ? nb::object(py_str(r.text)) : error_;
        return new_record(type, {nb::bool_(ok), error, ok ? rows_ : nb::none()});
    }
    const std::vector<order::RecordPtr>& records() const { return records_; }

private:
    nb::handle self_;
    const DealMarket& market_;
    bool fills_;
    std::vector<nb::object> args_;
    nb::object response_, error_, rows_;
    std::vector<order::RecordPtr> records_;
};

}  // namespace

nb::object deal_history(nb::handle self, trade::OrderClient& core, const DealMarket& m, trade::History which,
                        std::vector<nb::object> args) {
    DealHost host(self, m);
    DealHistory call(self, m, which, std::move(args));
    return call.result(core.history(call, host, which));
}

// ---- working-order reload ----------------------------------------------------------------

void deal_normalize(const DealMarket& m, nb::handle orderreply) {
    order::RecordPtr rec = core_record(orderreply, "orderreply", &m.order_schema());
    trade::OrderClient::normalize_working_order(*rec, m.table());
}

namespace {

class DealReload final : public trade::ReloadHost {
public:
    DealReload(nb::handle self, const DealMarket& m) : self_(self), market_(m) {}

    std::vector<Account> accounts() override {
        keys_.clear();
        std::vector<Account> out;
        nb::object accounts = settings_of(self_).attr("accounts");
        for (nb::handle item : nb::iter(accounts.attr("items")())) {
            nb::object key = nb::borrow(item[0]), account = nb::borrow(item[1]);
            keys_.push_back(key);
            out.push_back({text_of(key), !equals_false(account.attr("alloworder"))});
        }
        return out;
    }
    std::unique_ptr<trade::HistoryCall> working_orders(std::size_t i) override {
        nb::object empty = py_str("");
        std::vector<nb::object> args{keys_.at(i), nb::int_(0), empty, empty, empty, empty, py_str("Y")};
        return std::make_unique<DealHistory>(self_, market_, trade::History::Replies, std::move(args));
    }
    std::vector<order::RecordPtr> rows(trade::HistoryCall& query) override {
        return static_cast<DealHistory&>(query).records();
    }

private:
    nb::handle self_;
    const DealMarket& market_;
    std::vector<nb::object> keys_;
};

}  // namespace

std::size_t deal_reload(nb::handle self, trade::OrderClient& core, const DealMarket& m) {
    DealHost host(self, m);
    DealReload r(self, m);
    return core.reload(host, r);
}

void deal_link_event(nb::handle self, trade::OrderClient& core, const DealMarket& m, DealEvent event,
                     nb::handle error) {
    DealHost host(self, m);
    const std::string text = text_of(error);
    switch (event) {
        case DealEvent::Connected: core.link_connected(text, host); break;
        case DealEvent::Disconnected: core.link_disconnected(text, host); break;
        case DealEvent::Error: core.link_error(text, host); break;
    }
}

void deal_frame(nb::handle self, trade::OrderClient& core, const DealMarket& m, nb::handle message) {
    require_bytes(message, "message");
    std::span<const std::uint8_t> frame(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(message.ptr())),
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(message.ptr())));
    nb::object keep = nb::borrow(message);
    DealHost host(self, m);
    core.frame(frame, host);
}

void deal_start(nb::handle self, trade::OrderClient& core, const DealMarket& m) {
    DealHost host(self, m);
    const bool connecting = core.start(host);
    deal_attach_sink(self, core, m);
    if (connecting) deal_reload(self, core, m);
}

std::string deal_record(const DealClass& c, const char* name) {
    return std::string(c.records) + "." + c.letter + name;
}

const char* const kQueryReplyDoc =
    "委託回報查詢\n\n"
    "Args:\n"
    "    actno: 帳號 (登入設定 accounts 的 key)\n"
    "    num_of_query: 查詢筆數\n"
    "    network_id_start, network_id_end: 網路單號起訖 (空字串: 不限)\n"
    "    begin_order_time, end_order_time: 委託時間起訖 (空字串: 不限)\n"
    "    workingorder: 空字串全部, 其他值依主機定義篩選未完成委託\n\n"
    "Returns:\n"
    "    QueryReplyResponse: ok, error, data (委託回報清單, 依回覆順序); 無權限、超過流量、帳號不存在或查詢失敗時\n"
    "    ok 為 False, error 為原因 (同時通知 on_error), data 為 None";

const char* const kQueryMatchDoc =
    "成交回報查詢\n\n"
    "Args:\n"
    "    actno: 帳號 (登入設定 accounts 的 key)\n"
    "    num_of_query: 查詢筆數\n"
    "    network_id_start, network_id_end: 網路單號起訖 (空字串: 不限)\n"
    "    begin_match_time, end_match_time: 成交時間起訖 (空字串: 不限)\n\n"
    "Returns:\n"
    "    QueryMatchResponse: ok, error, data (成交回報清單, 依回覆順序); 無權限、超過流量、帳號不存在或查詢失敗時\n"
    "    ok 為 False, error 為原因 (同時通知 on_error), data 為 None";

const char* const kReloadDoc =
    "重新載入各帳號的未完成委託 (登入與重新連線時自動執行)\n\n"
    "Returns:\n"
    "    int: 載入的委託書號數; 查詢失敗的帳號保留原有資料, 失敗寫入記錄檔並通知 on_error";

void deal_callback(nb::handle self, const DealMarket& m, nb::handle callback, nb::handle args) {
    run_callback(self, callback, args, m.table().callback_failure);
}

void deal_log(nb::handle self, nb::handle text) { client_attrs::log(self, text_of(text)); }

void deal_init(nb::handle self, nb::handle orderio) {
    set_none(self, {"_usersettings", "_wirelink", "logger"});
    for (const char* cb : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"})
        nb::setattr(self, cb, nb::none());
    nb::setattr(self, "_replylogic", orderio);
}

nb::object deal_current_server(nb::handle self, trade::OrderClient& core) {
    if (ClientHost host(self); !core.may_answer_servers(host)) return not_allowed_pair();
    nb::object w = nb::getattr(self, "_wirelink");
    return nb::make_tuple(w.attr("host"), w.attr("port"));
}

nb::object deal_server_list(nb::handle self, trade::OrderClient& core) {
    if (ClientHost host(self); !core.may_answer_servers(host)) return not_allowed_pair();
    return settings_of(self).attr(core.table().server_list_key);
}

}  // namespace varnex::bind
