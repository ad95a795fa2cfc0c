#include "bind/support/clients/ledgerhost.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/calls/callback.h"
#include "bind/support/calls/kwparse.h"
#include "bind/support/clients/clienthost.h"
#include "bind/support/io/logger.h"
#include "bind/support/io/webcaller.h"
#include "bind/support/records/accountrecord.h"
#include "bind/support/records/record.h"
#include "bind/support/text/kept.h"
#include "bind/support/text/pyrepr.h"
#include "bind/support/text/text.h"
#include "core/account/answer.h"
#include "core/order/value.h"
#include "core/util/jsontape.h"
#include "core/util/messages.h"

namespace varnex::bind::ledger {

namespace acc = varnex::account;

namespace {

nb::object settings(nb::handle self) { return nb::getattr(self, "_usersettings"); }

// `obj` is exactly the library's own T (not a subclass that may change what it does).
template <class T>
bool exactly(nb::handle obj) {
    return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())) == nb::type<T>().ptr();
}

// The text a reply's charset gives is the UTF-8 of its body.
bool utf8_body(const std::string& content_type) {
    std::string cs = http::charset_of(content_type);
    for (char& c : cs) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return cs.empty() || cs == "utf-8" || cs == "utf8";
}

// ---- an answer read straight from its JSON text ----------------------------------------------

// The interpreter's text form of the value at node `i`, as json.loads would have made it.
void append_json_repr(std::string& out, const json::Tape& t, std::uint32_t i) {
    const json::Node& n = t[i];
    switch (n.kind) {
        case json::Kind::Null: out += "None"; return;
        case json::Kind::True: out += "True"; return;
        case json::Kind::False: out += "False"; return;
        case json::Kind::Int:
            if (n.fits) out += std::to_string(n.i);
            else out += t.source(n);  // too long for 64 bits: never "-0"
            return;
        case json::Kind::Float: out += order::float_text(n.d); return;
        case json::Kind::String: append_text_repr(out, t.text(n)); return;
        case json::Kind::Array: {
            out.push_back('[');
            std::uint32_t k = i + 1;
            for (std::uint32_t m = 0; m < n.size; ++m) {
                if (m) out += ", ";
                append_json_repr(out, t, k);
                k = t[k].end;
            }
            out.push_back(']');
            return;
        }
        case json::Kind::Object: {  // keys are distinct in the answers logged this way
            out.push_back('{');
            std::uint32_t k = i + 1;
            for (std::uint32_t m = 0; m < n.size; ++m) {
                if (m) out += ", ";
                append_text_repr(out, t.text(t[k]));
                out += ": ";
                append_json_repr(out, t, k + 1);
                k = t[k + 1].end;
            }
            out.push_back('}');
            return;
        }
    }
}

// The log's text of a successful answer, from the JSON text of its rows (on the log's writer thread).
void format_plain_reply(std::string& out, std::string_view rows_json) {
    out += "HttpResponse(ok=True, statuscode=200, errormessage='', data=";
    thread_local json::Tape t;  // the writer's, reused line after line
    if (t.read(rows_json)) append_json_repr(out, t, 0);
    out += ')';
}

// A tape kept by each thread between its queries, so its buffers are not
// allocated (and faulted in) anew for every large answer. A query made while
// another query of the same thread holds it (from a callback) reads into a
// tape of its own.
struct TapeLoan {
    std::unique_ptr<json::Tape> tape;
    TapeLoan() : tape(spare() ? std::move(spare()) : std::make_unique<json::Tape>()) {}
    ~TapeLoan() {
        if (tape->nodes().capacity() <= kKeepNodes) spare() = std::move(tape);
    }
    TapeLoan(const TapeLoan&) = delete;
    TapeLoan& operator=(const TapeLoan&) = delete;

private:
    static constexpr std::size_t kKeepNodes = std::size_t{1} << 21;  // about 64 MiB of nodes
    static std::unique_ptr<json::Tape>& spare() {
        thread_local std::unique_ptr<json::Tape> t;
        return t;
    }
};

// The value a record field takes from node `n` (its kind already checked), as a new reference.
PyObject* field_object(const json::Tape& t, const json::Node& n, acc::FieldKind kind) {
    switch (n.kind) {
        case json::Kind::String: {
            const std::string_view text = t.text(n);
            if (!n.ascii) return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
            PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
            if (s) std::memcpy(PyUnicode_DATA(s), text.data(), text.size());
            return s;
        }
        case json::Kind::Float: return PyFloat_FromDouble(n.d);
        case json::Kind::Int:
            if (kind == acc::FieldKind::Number) return PyFloat_FromDouble(static_cast<double>(n.i));
            if (n.fits) return PyLong_FromLongLong(n.i);
            return PyLong_FromString(std::string(t.source(n)).c_str(), nullptr, 10);
        default: return Py_NewRef(Py_None);  // not reached: read_plain_rows admits none of these
    }
}

// Record `row` of a plain answer, made straight into its slots.
nb::object plain_record(nb::handle type, const acc::RecordLayout& layout, const json::Tape& t,
                        const acc::PlainRows& rows, std::size_t row) {
    auto* tp = reinterpret_cast<PyTypeObject*>(type.ptr());
    nb::object rec = nb::steal(tp->tp_alloc(tp, 0));
    if (!rec.is_valid()) throw nb::python_error();
    PyObject** slots = record_slots(rec.ptr());
    const std::size_t n = layout.fields.size();
    const std::uint32_t* nodes = rows.values.data() + row * n;
    for (std::size_t f = 0; f < n; ++f) {
        slots[f] = field_object(t, t[nodes[f]], layout.fields[f].kind);
        if (!slots[f]) throw nb::python_error();
    }
    return rec;
}

// The client host of the server choice, keeping the result object of the
// connect test (set_sever_by_name returns it).
class ServerHost final : public ClientHostOf<client::Host> {
public:
    using ClientHostOf::ClientHostOf;
    nb::object result;

    std::pair<bool, std::string> connect_test() override {
        result = nb::getattr(self_, "webcaller").attr("connect_test")();
        return {truth(result.attr("ok")), text_of(result)};
    }
};

// One call of a query: its arguments, its body and reply, and its result.
class Call final : public acc::QueryHost {
public:
    Call(nb::handle self, acc::Ledger& core, nb::handle records, std::vector<nb::object> args)
        : self_(self), core_(core), records_(records), args_(std::move(args)) {}

    nb::object result;

    void log(const std::string& line) override { client_attrs::log(self_, line); }
    void report(const std::string& text) override { report_value(py_str(text), false); }
    bool limiter_allows() override { return bind::limiter_allows(self_); }
    std::string arg_text(int i) override { return nb::cast<std::string>(nb::str(arg(i))); }
    bool account_known(int i) override {
        account_ = settings(self_).attr("accounts").attr("get")(arg(i));
        return !account_.is_none();
    }
    acc::StrikeArg strike_arg(int i) override {
        nb::handle v = arg(i);
        acc::StrikeArg out;
        if (PyUnicode_Check(v.ptr())) {
            out.is_text = true;
            out.text = std::string(utf8_of(v).view);
            return out;
        }
        const double d = PyFloat_Check(v.ptr()) ? PyFloat_AS_DOUBLE(v.ptr())
                         : PyLong_Check(v.ptr()) ? PyLong_AsDouble(v.ptr())
                                                 : number_of(v);
        if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
        out.number = d;
        return out;
    }
    std::string make_body(const acc::Operation& op, const std::vector<std::string>& strikes) override {
        body_ = nb::dict();
        std::size_t strike = 0;
        for (std::size_t i = 0; i < op.body.size(); ++i) {
            const acc::BodyValue& v = op.body[i];
            nb::object value;
            switch (v.kind) {
                case acc::BodyValue::Arg: value = nb::borrow(arg(v.arg)); break;
                case acc::BodyValue::Company: value = account_.attr("company"); break;
                case acc::BodyValue::Group: value = account_.attr("groupno"); break;
                case acc::BodyValue::Text: value = nb::str(v.text); break;
                case acc::BodyValue::Strike: value = py_str(strikes.at(strike++)); break;
            }
            body_[py_str(acc::row_key(i))] = value;
        }
        return nb::cast<std::string>(nb::str(body_));
    }
    bool send(const acc::Operation& op) override {
        nb::object web = nb::getattr(self_, "webcaller");
        if (!direct_answer(op, web)) {
            response_ = web.attr("query")(nb::str(op.code), body_);
            return truth(response_.attr("ok"));
        }
        // The library's own web client, log and records: the answer's rows go
        // straight from the JSON text into the records when they are plain,
        // else the web client reads the same reply its general way.
        Webcaller& caller = nb::cast<Webcaller&>(web);
        http::Request req;
        if (nb::object failed = caller.query_request(nb::str(op.code), body_, req); failed.is_valid()) {
            response_ = failed;
            return false;
        }
        http::Result r = perform_released(*caller.session(), req);
        if (r.outcome == http::Outcome::Reply && r.status == 200 && utf8_body(r.content_type)) {
            reply_ = std::move(r.body);
            bool plain;
            {
                nb::gil_scoped_release unlocked;
                plain = tape().read(reply_) && acc::read_plain_rows(tape(), *op.record, rows_) &&
                        (op.answer != acc::Answer::FirstRecord || rows_.rows > 0);
            }
            if (plain) {
                plain_ = true;
                core_.count_direct_answer();
                return true;
            }
            r.body = std::move(reply_);
        }
        response_ = caller.query_response(r);
        return truth(response_.attr("ok"));
    }
    void log_reply(const std::string& head) override {
        nb::object log = nb::getattr(self_, "logger");
        if (log.is_none()) return;
        if (plain_) {
            const json::Node& data = tape()[rows_.data];
            nb::cast<BackgroundLogger&>(log).core()->log(head, std::string(tape().source(data)), format_plain_reply);
            return;
        }
        nb::object text = nb::steal(PyUnicode_Concat(py_str(head).ptr(), nb::str(response_).ptr()));
        if (!text.is_valid()) throw nb::python_error();
        log.attr("log")(text);
    }
    void refuse(const acc::Operation& op, const std::string& text) override {
        finish(op, false, py_str(text), nb::none());
    }
    void reply_failed(const acc::Operation& op) override {
        nb::object message = response_.attr("errormessage");
        report_value(message, op.keyword_error);
        finish(op, false, message, nb::none());
    }
    void deliver(const acc::Operation& op) override {
        nb::object type = records_.attr(op.record->name);
        if (plain_) {
            if (op.answer == acc::Answer::FirstRecord)
                return finish(op, true, nb::str(""), plain_record(type, *op.record, tape(), rows_, 0));
            nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(rows_.rows)));
            if (!list.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < rows_.rows; ++i) {
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                                plain_record(type, *op.record, tape(), rows_, i).release().ptr());
            }
            return finish(op, true, nb::str(""), list);
        }
        nb::object rows = rows_of(response_.attr("data"));
        if (op.answer == acc::Answer::FirstRecord) {
            nb::object first = nb::steal(PySequence_GetItem(rows.ptr(), 0));
            if (!first.is_valid()) throw nb::python_error();
            return finish(op, true, nb::str(""), type(first));
        }
        const Py_ssize_t n = PyList_GET_SIZE(rows.ptr());
        nb::object list = nb::steal(PyList_New(n));
        if (!list.is_valid()) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object rec = type(nb::handle(PyList_GET_ITEM(rows.ptr(), i)));
            PyList_SET_ITEM(list.ptr(), i, rec.release().ptr());
        }
        finish(op, true, nb::str(""), list);
    }
    acc::Verdict verdict() override {
        nb::object data = response_.attr("data");
        if (data.is_none()) return acc::Verdict::NoRows;
        nb::object rows = rows_of(data);
        if (PyList_GET_SIZE(rows.ptr()) == 0) return acc::Verdict::NoRows;
        nb::handle first = PyList_GET_ITEM(rows.ptr(), 0);
        nb::object status = first[nb::str("TAG2")];
        if (PyUnicode_Check(status.ptr()) && PyUnicode_CompareWithASCIIString(status.ptr(), "00") == 0)
            return acc::Verdict::Accepted;
        refusal_ = first[nb::str("TAG3")];
        return acc::Verdict::Refused;
    }
    void accepted(const acc::Operation& op) override { finish(op, true, nb::str(""), nb::none()); }
    void refused_by_broker(const acc::Operation& op) override { finish(op, false, refusal_, nb::none()); }
    std::string caught(const acc::Operation& op, std::exception_ptr failure) override {
        nb::object exc;
        try {
            std::rethrow_exception(failure);
        } catch (nb::python_error& e) {
            if (!is_ordinary(e)) throw;
            exc = nb::borrow(e.value());
        } catch (const std::bad_alloc&) {
            exc = nb::handle(PyExc_MemoryError)();
        } catch (const std::exception& e) {
            exc = nb::handle(PyExc_RuntimeError)(nb::str(e.what()));
        }
        finish(op, false, exc, nb::none());
        return nb::cast<std::string>(nb::str(exc));
    }

private:
    nb::handle arg(int i) const { return args_.at(static_cast<std::size_t>(i)); }

    // Whether the answer of `op` may be read straight into its records: the
    // client's web client, its log and the answer's record type are the
    // library's own (anything else may do its own thing with the reply).
    bool direct_answer(const acc::Operation& op, nb::handle web) {
        if (!op.record || !exactly<Webcaller>(web)) return false;
        nb::object log = nb::getattr(self_, "logger");
        if (!log.is_none() && !exactly<BackgroundLogger>(log)) return false;
        nb::object type = nb::getattr(records_, op.record->name, nb::none());
        return PyType_Check(type.ptr()) && account_layout(reinterpret_cast<PyTypeObject*>(type.ptr())) == op.record;
    }

    static double number_of(nb::handle v) {
        nb::object f = nb::steal(PyNumber_Float(v.ptr()));
        if (!f.is_valid()) throw nb::python_error();
        return PyFloat_AS_DOUBLE(f.ptr());
    }

    // The rows of an answer: they must be a list.
    static nb::object rows_of(nb::object data) {
        if (!PyList_Check(data.ptr())) {
            PyErr_Format(PyExc_TypeError, "the answer's rows are not a list but %.200s", Py_TYPE(data.ptr())->tp_name);
            throw nb::python_error();
        }
        return data;
    }

    void report_value(nb::handle value, bool keyword) {
        nb::object cb = nb::getattr(self_, "on_error");
        if (cb.is_none()) return;
        if (keyword) cb(nb::arg("error") = value);
        else cb(value);
    }

    void finish(const acc::Operation& op, bool ok, nb::handle error, nb::handle data) {
        result = records_.attr(op.result)(nb::arg("ok") = nb::bool_(ok), nb::arg("error") = error,
                                          nb::arg("data") = data);
    }

    nb::handle self_;
    acc::Ledger& core_;
    nb::handle records_;
    std::vector<nb::object> args_;
    nb::object account_ = nb::none();
    nb::object body_ = nb::none();
    nb::object response_ = nb::none();
    nb::object refusal_ = nb::none();
    // A plain answer read straight from its text.
    bool plain_ = false;
    std::string reply_;
    TapeLoan loan_;
    json::Tape& tape() { return *loan_.tape; }
    acc::PlainRows rows_;
};

}  // namespace

nb::handle records_module(const char* records) {
    static auto* modules = new std::unordered_map<std::string, nb::object>();
    auto it = modules->find(records);
    if (it == modules->end()) it = modules->emplace(records, nb::module_::import_(records)).first;
    return it->second;
}

const char* query_signature(const account::Operation& op, const char* records) {
    std::string sig = std::string("def ") + op.name + "(self";
    for (std::size_t i = 0; i < op.params.size(); ++i) {
        const account::Param& p = op.params[i];
        const std::string_view name(p.name);
        // A strike goes out as a number's text, a quantity as its text.
        const bool strike = std::find(op.strikes.begin(), op.strikes.end(), static_cast<int>(i)) != op.strikes.end();
        const char* type = strike ? "float | str" : name.starts_with("qty") ? "int | str" : "str";
        sig += ", " + std::string(name) + ": " + type;
        if (p.dflt) sig += " = '" + std::string(p.dflt) + "'";
    }
    sig += std::string(") -> ") + records + "." + op.result;
    return keep_name(std::move(sig));
}

const char* query_doc(const account::Operation& op) {
    return keep_name(std::string(op.doc ? op.doc : op.name) +
                "\n\n失敗 (無權限、超過每分鐘流量、查詢或回覆失敗) 時 ok 為 False, error 為原因, 並通知 on_error");
}

void init(nb::handle self) {
    for (const char* n : {"on_error", "on_connected", "on_disconnected", "_usersettings", "logger", "webcaller",
                          "_limmiter"})
        nb::setattr(self, n, nb::none());
}

void start(nb::handle self, acc::Ledger& core) {
    ClientHost host(self);
    core.start(host);
}

void close(nb::handle self, acc::Ledger& core) {
    ClientHost host(self);
    core.close(host);
}

nb::object current_server(nb::handle self, acc::Ledger& core) {
    ClientHost host(self);
    if (!core.may_answer(host)) return not_allowed_pair();
    return nb::getattr(self, "webcaller").attr("url");
}

nb::object server_list(nb::handle self, acc::Ledger& core) {
    ClientHost host(self);
    if (!core.may_answer(host)) return not_allowed_pair();
    return settings(self).attr(core.market().server_list);
}

nb::object choose_server(nb::handle self, acc::Ledger& core, nb::handle servername) {
    ServerHost host(self);
    auto chosen = core.choose_server(host, nb::cast<std::string>(nb::str(servername)), [&] {
        nb::object servers = settings(self).attr(core.market().server_list);
        const int found = PySequence_Contains(servers.ptr(), servername.ptr());
        if (found < 0) throw nb::python_error();
        if (!found) return false;
        nb::object server = servers[servername];
        nb::getattr(self, "webcaller").attr("change_url")(server.attr("ip"));
        return true;
    });
    if (!chosen) return nb::none();
    if (!host.result.is_valid()) return nb::bool_(false);
    return host.result;
}

nb::object query(nb::handle self, acc::Ledger& core, const acc::Operation& op, const nb::args& args,
                 const nb::kwargs& kwargs, nb::handle records) {
    const std::size_t n = op.params.size();
    std::vector<nb::handle> given(n);
    std::vector<const char*> names;
    std::size_t required = 0;
    for (const acc::Param& p : op.params) {
        names.push_back(p.name);
        if (!p.dflt) ++required;
    }
    bind_params(op.name, args, kwargs, names, required, given.data());
    std::vector<nb::object> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(given[i].is_valid() ? nb::borrow(given[i]) : nb::object(nb::str(op.params[i].dflt)));
    Call call(self, core, records, std::move(values));
    core.query(call, op);
    return call.result;
}

}  // namespace varnex::bind::ledger
