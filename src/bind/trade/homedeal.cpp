// varnex.trade.homedeal: the domestic order client Homedeal.
//
// The client's attributes (log, link, limiter, HTTP client, settings, the
// caller's callbacks) are plain Python attributes, as the caller and the
// entry object see them. The order road runs in C++: order entry numbers,
// records and writes its request without the GIL (core/trade/homeentry.h),
// and the order link's frames go from the receive thread straight into the
// order book (HomeOrderBook::apply_frame); Python is used only to read the
// caller's objects and to build and deliver records.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <structmember.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bind/support/imported.h"
#include "bind/support/args.h"
#include "bind/support/clienthost.h"
#include "bind/support/corerecord.h"
#include "bind/support/json.h"
#include "bind/support/linkhandler.h"
#include "bind/support/logger.h"
#include "bind/support/pyrepr.h"
#include "bind/support/record.h"
#include "bind/support/text.h"
#include "core/link/link.h"
#include "core/order/home.h"
#include "core/product/productid.h"
#include "core/trade/homedeal.h"
#include "core/trade/homeentry.h"
#include "core/util/limiter.h"
#include "core/util/messages.h"
#include "core/util/rotation.h"
#include "core/wire/frame.h"

namespace nb = nanobind;
using namespace varnex::bind;
using Core = varnex::trade::Homedeal;
namespace order = varnex::order;
namespace home = varnex::order::home;
namespace entry = varnex::trade::homeentry;
namespace msg = varnex::messages;
namespace vl = varnex::link;

namespace {

struct Homedeal {
    nb::object orderio;  // the order-message object (also the attribute _replylogic)
    Core core;
};

const char* kCallbacks[] = {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"};

// ---- the library's types, looked up once (never released) ---------------------

VARNEX_IMPORTED(order_response_type, "varnex.trade.hometicks", "DOrderResponse")
VARNEX_IMPORTED(reply_response_type, "varnex.trade.hometicks", "DQueryReplyResponse")
VARNEX_IMPORTED(match_response_type, "varnex.trade.hometicks", "DQueryMatchResponse")
VARNEX_IMPORTED(order_object_type, "varnex.trade.hometicks", "DOrderObject")
VARNEX_IMPORTED(replace_object_type, "varnex.trade.hometicks", "DReplaceObject")
VARNEX_IMPORTED(sign_type, "varnex.core.sign", "Sign")

// Attribute names, interned once (never released): look-ups on the hot path
// make no text objects.
struct Name {
    PyObject* s;
    explicit Name(const char* text) : s(PyUnicode_InternFromString(text)) {}
};
nb::object attr(nb::handle obj, const Name& name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name.s);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}
#define NAME(id) static const Name name_##id(#id)

// Reads fields of the caller's record objects: straight from the slots when
// the object is exactly the library's record type, by attribute otherwise
// (a missing slot, or another kind of object, gives the interpreter's own
// AttributeError).
class FieldReader {
public:
    FieldReader(nb::handle type, std::initializer_list<const char*> names)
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

// DOrderResponse fields.
enum : std::size_t { kIssend, kErrorcode, kErrormsg, kNote, kSeq };

// ---- small conversions ----------------------------------------------------------

nb::str py_str(std::string_view s) { return nb::str(s.data(), s.size()); }

bool truth(nb::handle v) {
    const int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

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

// The text of a failure as the interpreter would print it.
std::string failure_text(const std::exception& e) {
    if (auto* k = dynamic_cast<const order::MissingKey*>(&e)) return "'" + k->key + "'";
    if (auto* s = dynamic_cast<const vl::SendError*>(&e))
        return "[Errno " + std::to_string(s->code()) + "] " + s->what();
    return e.what();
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

// Ordinary failures are caught; an interrupt or an exit request is not.
bool ordinary(const nb::python_error& e) { return PyObject_IsInstance(e.value().ptr(), PyExc_Exception) == 1; }

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---- the client's attributes -------------------------------------------------------

nb::object settings_of(nb::handle self) {
    NAME(_usersettings);
    return attr(self, name__usersettings);
}

// The core logger behind the client's `logger` when it is the library's own
// BackgroundLogger (lines then go straight into its queue, from any thread).
NAME(logger);

bool is_library_logger(nb::handle log) {
    static const PyTypeObject* type = reinterpret_cast<PyTypeObject*>(nb::type<BackgroundLogger>().ptr());
    return Py_TYPE(log.ptr()) == type;
}

std::shared_ptr<varnex::util::Logger> core_logger(nb::handle self) {
    nb::object log = attr(self, name_logger);
    if (!is_library_logger(log)) return nullptr;
    return nb::cast<BackgroundLogger&>(log).core();
}

// Writes one line to the client's log (nothing before the log exists). A
// logger of the caller's own may raise; that reaches the caller.
void log_line(nb::handle self, std::string_view text) {
    nb::object log = attr(self, name_logger);
    if (log.is_none()) return;
    if (is_library_logger(log)) {
        nb::cast<BackgroundLogger&>(log).core()->log(text);
        return;
    }
    log.attr("log")(py_str(text));
}

// Passes one text to the caller's on_error when it is set. A failure of
// on_error itself reaches the caller.
void report(nb::handle self, std::string_view text) {
    NAME(on_error);
    nb::object cb = attr(self, name_on_error);
    if (!cb.is_none()) cb(py_str(text));
}

// The client's limiter: one more call in the window? The library's own
// Limiter is asked directly (its trace line still goes through onTracem).
bool limiter_allows(nb::handle self) {
    NAME(_limmiter);
    nb::object lim = attr(self, name__limmiter);
    static const PyTypeObject* limiter_type = reinterpret_cast<PyTypeObject*>(nb::type<varnex::Limiter>().ptr());
    if (Py_TYPE(lim.ptr()) == limiter_type) {
        const varnex::Limiter::Check c = nb::cast<varnex::Limiter&>(lim).check();
        if (c.traced) lim.attr("onTracem")(py_str(varnex::Limiter::trace_text(c)));
        return c.allowed;
    }
    return !equals_false(lim.attr("check_count_by_minute")());
}

// The session on the order link, ready to take requests. (The link never
// holds its own lock while it calls into the interpreter: no GIL release needed.)
bool session_ready(Homedeal& d) {
    auto s = d.core.session();
    return s && s->ready();
}

// ---- order entry and order changes ---------------------------------------------------

// "<label> <text form of obj> begin": the log line that opens an order or a
// change. The library's own log formats it on its writer thread from a copy
// of the record's values.
void append_begin(std::string& out, std::string_view captured) {
    append_captured_record(out, captured);
    out += " begin";
}

void log_begin(nb::handle self, const char* label, nb::handle obj, nb::handle record_type) {
    std::string head(label);
    head.push_back(' ');
    std::string captured;
    if (capture_record(captured, obj.ptr(), reinterpret_cast<PyTypeObject*>(record_type.ptr()))) {
        if (auto logger = core_logger(self)) {
            logger->log(std::move(head), std::move(captured), &append_begin);
            return;
        }
        append_begin(head, captured);
    } else {
        head += text_of(obj);
        head += " begin";
    }
    log_line(self, head);
}

// The result of order() and replace_order(): a DOrderResponse, made when the
// call ends (nothing of it is needed before), with the caller's note from the
// step that copies it on.
struct Outcome {
    const char* prefix;  // "order - " / "replace_order - "
    nb::object note;     // unset until copied

    nb::object response() const {
        nb::object r = order_response_type()();
        if (note.is_valid()) record_set(r, kNote, note);
        return r;
    }
    // A refusal: code and text in the response, the text reported.
    nb::object refuse(nb::handle self, const char* code, std::string_view text) const {
        nb::object r = response();
        record_set(r, kErrorcode, py_str(code));
        record_set(r, kErrormsg, py_str(text));
        report(self, std::string(prefix) + std::string(text));
        return r;
    }
};

// The account of `actno` in the session's accounts, or nothing.
nb::object account_of(nb::handle settings, nb::handle actno) {
    NAME(accounts);
    return lookup(attr(settings, name_accounts), actno);
}

// Signs the request when the session asks for it. Returns the refusal text
// (masked) when the signer refused, else nothing.
std::optional<std::string> sign_if_asked(nb::handle self, nb::handle settings, home::Request& req,
                                         const char* label) {
    NAME(checkmode);
    nb::object checkmode = attr(settings, name_checkmode);
    if (!is_exact_text(checkmode, "1") && !is_exact_text(checkmode, "2")) return std::nullopt;
    nb::object signid = settings.attr("signid");
    const std::string text = entry::prepare_signing(req, request_value(signid));
    nb::object result = sign_type()().attr("sign")(signid, py_str(text), settings.attr("ca_path"),
                                                   settings.attr("ca_password"));
    if (truth(result.attr("isok"))) {
        req[home::req::signdata] = request_value(result.attr("sign_data"));
        return std::nullopt;
    }
    // The signer's message may name the signing id (a personal identity).
    const std::string refusal = std::string(label) + " -sign error " + text_of(result.attr("errorcode")) + " " +
                                text_of(result.attr("errormsg"));
    const std::string masked =
        PyUnicode_Check(signid.ptr()) ? entry::mask_identity(refusal, utf8_of(signid).view) : refusal;
    log_line(self, masked);
    return masked;
}

// The log form of a request frame as sent: the interpreter's text form of
// its plain bytes, with the signing id, the signed text and the signature
// masked. Runs on the log's writer thread.
void append_masked_frame(std::string& out, std::string_view frame) {
    const std::string plain = varnex::rotation::shift_right(varnex::wire::kHeaderLength, std::string(frame));
    append_bytes_repr(out, home::masked_request_frame(plain));
}

// The same line from one captured piece: the request number's length (one
// byte), the number, then the rotated frame; the label is the line's head.
// Capturing it costs one copy on the way to the wire; the rest is the writer's.
void append_numbered_frame(std::string& out, std::string_view data) {
    const std::size_t n = static_cast<unsigned char>(data.front());
    out += " -seq ";
    out += data.substr(1, n);
    out += " data ";
    append_masked_frame(out, data.substr(1 + n));
}

std::string numbered_frame(const entry::OrderSession::Numbered& n) {
    std::string data;
    data.reserve(1 + n.sent.seq.size() + n.sent.frame.size());
    data.push_back(static_cast<char>(n.sent.seq.size()));
    data += n.sent.seq;
    data += n.sent.frame;
    return data;
}

// Numbers, records, logs and writes one request; the request number, or the
// failure's text (the request then left no trace on the order state).
struct SendOutcome {
    bool sent = false;
    std::string seq, failure;
};

SendOutcome send_request(nb::handle self, Homedeal& d, const home::Request& req, const char* label) {
    SendOutcome out;
    auto session = d.core.session();
    if (!session) {
        out.failure = "the order client has not been started";
        return out;
    }
    auto seq_head = [&](const entry::OrderSession::Numbered& n) {
        return std::string(label) + " -seq " + n.sent.seq + " data ";
    };
    if (auto logger = core_logger(self)) {
        nb::gil_scoped_release unlocked;
        try {
            entry::OrderSession::Numbered n = session->number(req);
            // Queued before the frame goes out; the frame's text form is made by the log's writer.
            if (n.sent.seq.size() <= 0xFF)
                logger->log(label, numbered_frame(n), &append_numbered_frame);
            else
                logger->log(seq_head(n), n.sent.frame, &append_masked_frame);
            session->write(n);
            out.sent = true;
            out.seq = std::move(n.sent.seq);
        } catch (const std::exception& e) {
            out.failure = failure_text(e);
        }
        return out;
    }
    // A logger of the caller's own: the log line needs the interpreter.
    std::optional<entry::OrderSession::Numbered> n;
    try {
        {
            nb::gil_scoped_release unlocked;
            n = session->number(req);
        }
        std::string line = seq_head(*n);
        append_masked_frame(line, n->sent.frame);
        log_line(self, line);
        {
            nb::gil_scoped_release unlocked;
            session->write(*n);
        }
        out.sent = true;
        out.seq = n->sent.seq;
    } catch (nb::python_error& e) {
        if (!ordinary(e)) {
            if (n) session->revert(*n);
            throw;
        }
        if (n) session->revert(*n);
        out.failure = text_of(e.value());
    } catch (const std::exception& e) {
        out.failure = failure_text(e);
    }
    return out;
}

nb::object finish_send(nb::handle self, Homedeal& d, const home::Request& req, const Outcome& r, const char* label,
                       const char* failure_label) {
    SendOutcome out = send_request(self, d, req, label);
    if (!out.sent) {
        const std::string text = std::string(failure_label) + " -Exception " + out.failure;
        log_line(self, text);
        return r.refuse(self, entry::kCodeOrder, text);
    }
    nb::object response = r.response();
    record_set(response, kIssend, nb::bool_(true));
    record_set(response, kSeq, py_str(out.seq));
    return response;
}

// The fields order() and replace_order() read of the caller's objects.
enum { oNote, oActno, oProductid, oSubactno, oBs, oOrdertype, oPrice, oOrderqty, oCondition, oOpenclose, oHomedeal };
const FieldReader& order_fields() {
    static const FieldReader r(order_object_type(), {"note", "actno", "productid", "subactno", "bs", "ordertype",
                                                     "price", "orderqty", "ordercondition", "opencloseflag",
                                                     "homedeal"});
    return r;
}
enum { cNote, cActno, cOrderno, cReplacetype, cOrderqty, cOrdertype, cPrice, cCondition };
const FieldReader& change_fields() {
    static const FieldReader r(replace_object_type(), {"note", "actno", "orderno", "replacetype", "orderqty",
                                                       "ordertype", "price", "ordercondition"});
    return r;
}

NAME(alloworder);
NAME(company);
NAME(userid);

// The steps that open order() and replace_order(), in their order: the
// permission, the "begin" line, the rate limit, the caller's note, the
// session and the account. Both field readers read the note first and the
// account second. The refusal's response, or nothing with `out` filled.
struct Opening {
    nb::object settings, actno, account;
};
std::optional<nb::object> open_request(nb::handle self, Homedeal& d, nb::handle obj, const char* label,
                                       nb::handle type, const FieldReader& f, Outcome& r, Opening& out) {
    if (!d.core.enabled()) return r.refuse(self, "MSG011", msg::kNotAllowed);
    log_begin(self, label, obj, type);
    if (!limiter_allows(self)) return r.refuse(self, "MSG012", msg::kPerMinuteLimit);
    static_assert(oNote == 0 && cNote == 0 && oActno == 1 && cActno == 1);
    r.note = f.get(obj, oNote);
    if (!session_ready(d)) return r.refuse(self, "MSG014", msg::kNotConnected);
    out.settings = settings_of(self);
    out.actno = f.get(obj, oActno);
    out.account = account_of(out.settings, out.actno);
    if (!out.account.is_valid()) return r.refuse(self, "MSG005", msg::kAccountNotAllowed);
    if (equals_false(attr(out.account, name_alloworder)))
        return r.refuse(self, entry::kCodeOrder, entry::kNoOrdering);
    return std::nullopt;
}

nb::object place_order(nb::handle self, Homedeal& d, nb::handle obj) {
    Outcome r{"order - ", {}};
    const FieldReader& f = order_fields();
    Opening o;
    if (auto refused = open_request(self, d, obj, "order", order_object_type(), f, r, o)) return *refused;
    nb::object& settings = o.settings;
    nb::object& account = o.account;

    entry::NewOrder in;
    nb::object productid = f.get(obj, oProductid);
    if (!PyUnicode_Check(productid.ptr())) raise_arg_type_error("str", "str", productid);
    in.productkind.assign(1, varnex::product::product_kind(utf8_of(productid).view));
    assign_request_value(in.company, attr(account, name_company));
    assign_request_value(in.actno, o.actno);
    assign_request_value(in.subactno, f.get(obj, oSubactno));
    assign_request_value(in.productid, productid);
    assign_request_value(in.bs, f.get(obj, oBs));
    assign_request_value(in.ordertype, f.get(obj, oOrdertype));
    assign_request_value(in.price, f.get(obj, oPrice));
    assign_request_value(in.orderqty, f.get(obj, oOrderqty));
    assign_request_value(in.ordercondition, f.get(obj, oCondition));
    assign_request_value(in.opencloseflag, f.get(obj, oOpenclose));
    assign_request_value(in.homedeal, f.get(obj, oHomedeal));
    assign_request_value(in.note, f.get(obj, oNote));
    assign_request_value(in.loginid, attr(settings, name_userid));
    home::Request req = entry::new_order_request(std::move(in));
    if (auto refusal = sign_if_asked(self, settings, req, "orderSend"))
        return r.refuse(self, entry::kCodeOrder, *refusal);
    return finish_send(self, d, req, r, "order", "orderSend");
}

nb::object replace_order(nb::handle self, Homedeal& d, nb::handle obj) {
    Outcome r{"replace_order - ", {}};
    const FieldReader& f = change_fields();
    Opening o;
    if (auto refused = open_request(self, d, obj, "replace_order", replace_object_type(), f, r, o)) return *refused;
    nb::object& settings = o.settings;
    nb::object& actno = o.actno;

    const order::Value orderno = request_value(f.get(obj, cOrderno));
    order::RecordPtr stored;
    order::Value owner;
    {
        const std::string key = orderno.is_text() ? *orderno.text_if() : orderno.render();
        std::lock_guard g(order::state_mutex());
        stored = d.core.book().orderno_data()->find(key);
        if (stored) owner = stored->get(home::ord::investoracno);
    }
    if (!stored) return r.refuse(self, entry::kCodeOrder, entry::kNoSuchOrder);
    // An order is changed only through the account it belongs to.
    if (!(owner == request_value(actno))) return r.refuse(self, "MSG005", msg::kAccountNotAllowed);
    nb::object replacetype = f.get(obj, cReplacetype);
    const bool kind_ok = PyUnicode_CheckExact(replacetype.ptr()) && entry::is_replace_type(request_value(replacetype));
    if (!kind_ok) return r.refuse(self, entry::kCodeOrder, entry::kBadReplaceType);

    entry::Amendment in;
    in.replacetype = request_value(replacetype);
    in.orderno = orderno;
    in.actno = request_value(actno);
    in.note = request_value(f.get(obj, cNote));
    const bool reduce = in.replacetype.is(home::DELETE_ORDER), change = in.replacetype.is(home::CHANGE_ORDER);
    if (reduce) in.orderqty = request_value(f.get(obj, cOrderqty));
    if (change) {
        in.ordertype = request_value(f.get(obj, cOrdertype));
        in.price = request_value(f.get(obj, cPrice));
        in.ordercondition = request_value(f.get(obj, cCondition));
    }
    in.loginid = request_value(attr(settings, name_userid));
    home::Request req = entry::amendment_request(in, *stored);
    if (auto refusal = sign_if_asked(self, settings, req, "replace_order"))
        return r.refuse(self, entry::kCodeOrder, *refusal);
    return finish_send(self, d, req, r, "replace_order", "replace_order");
}

// ---- the order link's frames ------------------------------------------------------------

// The session's accounts (company, actno), in the settings' order.
std::vector<entry::AccountKey> session_accounts(nb::handle self) {
    std::vector<entry::AccountKey> out;
    nb::object accounts = nb::getattr(settings_of(self), "accounts");
    for (nb::handle account : nb::iter(accounts.attr("values")())) {
        nb::object company = account.attr("company"), actno = account.attr("actno");
        if (!PyUnicode_Check(company.ptr())) raise_arg_type_error("company", "str", company);
        if (!PyUnicode_Check(actno.ptr())) raise_arg_type_error("actno", "str", actno);
        out.push_back({std::string(utf8_of(company).view), std::string(utf8_of(actno).view)});
    }
    return out;
}

// True when the record's account is one of the session's accounts.
bool session_account(nb::handle self, const order::RecordPtr& rec) {
    order::Value acc;
    {
        std::lock_guard g(order::state_mutex());
        acc = rec->get(home::ord::investoracno);
    }
    nb::object accounts = nb::getattr(settings_of(self), "accounts");
    const int r = PySequence_Contains(accounts.ptr(), to_python(acc).ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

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
    log_line(self, head);
}

void call_back(nb::handle self, const char* name, nb::handle arg) {
    nb::object cb = nb::getattr(self, name);
    if (!cb.is_none()) cb(arg);
}

void handle_frame(nb::handle self, Homedeal& d, std::span<const std::uint8_t> frame) {
    if (frame.size() < varnex::wire::kHeaderLength) throw std::out_of_range("order frame shorter than its header");
    const std::uint8_t head = frame[0];
    if (head == varnex::wire::kHeadConnected) {
        auto session = d.core.session();
        if (!session) throw std::logic_error("the order client has not been started");
        std::vector<entry::AccountKey> accounts = session_accounts(self);
        nb::gil_scoped_release unlocked;
        session->answered(frame, accounts);
        return;
    }
    if (head != varnex::wire::kHeadVipMsg) return;

    entry::check_business_header(frame);
    home::HomeOrderBook::Applied a;
    try {
        a = d.core.book().apply_frame(
            std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    } catch (...) {
        function_line(self, frame, entry::business_fields(frame));  // the frame was received all the same
        throw;
    }
    function_line(self, frame, a.fields);
    if (a.replaced) {
        const std::string text = "wirelink_on_message -Exception " + std::to_string(a.replaced) +
                                 " byte(s) of a " + a.function + " body are not CP950; shown as U+FFFD";
        report(self, text);
        log_line(self, text);
    }
    using Kind = home::HomeOrderBook::Applied::Kind;
    switch (a.kind) {
        case Kind::Reply:
            if (session_account(self, a.order)) call_back(self, "on_reply", py_record(a.order));
            break;
        case Kind::Fill:
            if (session_account(self, a.order)) {
                nb::object fill = py_record(a.fill);
                call_back(self, "on_reply", py_record(a.order));
                call_back(self, "on_match", fill);
            }
            break;
        case Kind::Error:
            call_back(self, "on_reply", py_record(a.order));
            break;
        default:
            break;
    }
}

// One frame of the order link: every failure of its handling is reported and
// logged, and the link goes on. A failure of on_error or of the logger itself
// is the link's to report.
void on_frame(nb::handle self, Homedeal& d, std::span<const std::uint8_t> frame) {
    std::string failure;
    try {
        handle_frame(self, d, frame);
        return;
    } catch (nb::python_error& e) {
        if (!ordinary(e)) throw;
        failure = text_of(e.value());
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    const std::string text = "wirelink_on_message -Exception " + failure;
    report(self, text);
    log_line(self, text);
}

// Takes the order link's frames on its receive thread, without a bytes
// object or a Python call. Holds the client weakly (the client holds the link).
class DealSink final : public FrameSink {
public:
    explicit DealSink(nb::handle client) : ref_(nb::steal(PyWeakref_NewRef(client.ptr(), nullptr))) {
        if (!ref_.is_valid()) throw nb::python_error();
    }
    void message(std::span<const std::uint8_t> frame) override {
        nb::object client = nb::borrow(PyWeakref_GetObject(ref_.ptr()));
        if (client.is_none()) return;
        on_frame(client, nb::cast<Homedeal&>(client), frame);
    }

private:
    nb::object ref_;
};

void attach_sink(nb::handle self) {
    nb::object w = nb::getattr(self, "_wirelink");
    if (Py_TYPE(w.ptr()) != reinterpret_cast<PyTypeObject*>(nb::type<Wirelink>().ptr())) return;
    nb::cast<Wirelink&>(w).handler->sink = std::make_shared<DealSink>(self);
}

// ---- connection callbacks --------------------------------------------------------------

entry::Throttle throttle_of(nb::handle self) {
    entry::Throttle t;
    t.stamp = nb::cast<double>(nb::getattr(self, "last_disconnect_seconds"));
    t.reported = truth(nb::getattr(self, "last_disconnect_status"));
    return t;
}

double interval_of(nb::handle self) { return nb::cast<double>(settings_of(self).attr("intervalSeconds")); }

// Calls callback(*args) when it is set; its failure's text goes to on_error.
void run_callback(nb::handle self, nb::handle callback, nb::handle args) {
    if (callback.is_none() || !truth(callback)) return;
    PyObject* r = PyObject_Call(callback.ptr(), args.ptr(), nullptr);
    if (r) {
        Py_DECREF(r);
        return;
    }
    nb::python_error e;
    if (!ordinary(e)) throw e;
    report(self, text_of(e.value()));
}

void on_connected(nb::handle self, Homedeal& d, nb::handle error) {
    try {
        log_line(self, text_of(error));
        nb::setattr(self, "last_disconnect_status", nb::bool_(false));
        nb::object userid = settings_of(self).attr("userid");
        if (!PyUnicode_Check(userid.ptr())) raise_arg_type_error("userid", "str", userid);
        const std::string uid(utf8_of(userid).view);
        auto session = d.core.session();
        if (!session) throw std::logic_error("the order client has not been started");
        {
            nb::gil_scoped_release unlocked;
            session->open(uid);
        }
        run_callback(self, nb::getattr(self, "on_connected"), nb::tuple());
    } catch (nb::python_error& e) {
        if (!ordinary(e)) throw;
        const std::string text = "wirelink_on_connected -Exception " + text_of(e.value());
        report(self, text);
        log_line(self, text);
    } catch (const std::exception& e) {
        const std::string text = "wirelink_on_connected -Exception " + failure_text(e);
        report(self, text);
        log_line(self, text);
    }
}

void on_disconnected(nb::handle self, nb::handle error) {
    log_line(self, text_of(error));
    entry::Throttle t = throttle_of(self);
    const double before = t.stamp;
    const bool was_zero = before == 0;
    const bool report_now = entry::throttle_disconnected(t, now_seconds(), interval_of(self));
    if (report_now) report(self, "disconnected");
    if (report_now || was_zero) nb::setattr(self, "last_disconnect_seconds", nb::float_(t.stamp));
    if (report_now) nb::setattr(self, "last_disconnect_status", nb::bool_(true));
    run_callback(self, nb::getattr(self, "on_disonnected"), nb::tuple());
}

void on_link_error(nb::handle self, nb::handle error) {
    nb::object log = nb::getattr(self, "logger");
    if (Py_TYPE(log.ptr()) == reinterpret_cast<PyTypeObject*>(nb::type<BackgroundLogger>().ptr()))
        nb::cast<BackgroundLogger&>(log).log(error);
    else if (!log.is_none())
        log.attr("log")(error);
    if (entry::throttle_error(throttle_of(self), now_seconds(), interval_of(self)))
        report(self, "_wirelink_on_error -Exception " + text_of(error));
}

// ---- server choice --------------------------------------------------------------------

nb::object not_permitted(nb::handle self) {
    report(self, msg::kNotAllowed);
    return nb::make_tuple(false, py_str(msg::kNotAllowed));
}

nb::object set_server_by_name(nb::handle self, Homedeal& d, nb::handle servername) {
    log_line(self, "set_severbyname " + text_of(servername) + " begin");
    if (!d.core.enabled()) {
        report(self, varnex::client::kNoConnection);
        return nb::none();
    }
    nb::object server = lookup(settings_of(self).attr("homedeal_server_list"), servername);
    if (!server.is_valid()) {
        report(self, entry::kNoServer);
        return nb::bool_(false);
    }
    nb::object w = nb::getattr(self, "_wirelink");
    w.attr("host") = server.attr("ip");
    w.attr("port") = server.attr("port");
    ClientHost host(self);
    d.core.connect(host);
    log_line(self, "set_severbyname OK");
    return nb::bool_(true);
}

// ---- order and fill histories -------------------------------------------------------------

const char* const kReplyKeys[] = {"brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact",
                                  "productkind", "productid", "bs", "ordertype", "price", "orderqty",
                                  "nomatchqty", "matchqty", "delqty", "ordercondition", "opencloseflag", "ae",
                                  "odrsrc", "odrmedia", "order_src", "tradedate", "note", "aeflag", "loginid",
                                  "mdate", "orderstatus", "statuscode", "seq", "rawstatus"};
const char* const kMatchKeys[] = {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                                  "productkind", "productid", "bs", "matchprice", "matchqty", "matchseq",
                                  "matchpricefoot1", "matchpricefoot2", "note"};

// The rows of a history reply: a JSON array of objects, each holding every key.
nb::list history_rows(nb::handle reply_text, bool fills) {
    nb::object parsed = json_loads(nb::cast<std::string>(reply_text));
    if (!PyList_Check(parsed.ptr())) {
        PyErr_Format(PyExc_TypeError, "the history reply is not a JSON array but %.200s", Py_TYPE(parsed.ptr())->tp_name);
        throw nb::python_error();
    }
    const order::Schema& schema = fills ? home::fill_schema() : home::order_schema();
    std::span<const char* const> keys = fills ? std::span<const char* const>(kMatchKeys)
                                              : std::span<const char* const>(kReplyKeys);
    nb::list out;
    Py_ssize_t n = PyList_GET_SIZE(parsed.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle row = PyList_GET_ITEM(parsed.ptr(), i);
        if (!PyDict_Check(row.ptr())) {
            PyErr_Format(PyExc_TypeError, "row %zd of the history reply is not a JSON object", i);
            throw nb::python_error();
        }
        order::RecordPtr rec = fills ? order::RecordPtr(std::make_shared<home::FillRecord>())
                                     : order::RecordPtr(std::make_shared<home::OrderRecord>());
        for (const char* key : keys) {
            nb::str k(key);
            PyObject* v = PyDict_GetItemWithError(row.ptr(), k.ptr());
            if (!v) {
                if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, k.ptr());
                throw nb::python_error();
            }
            rec->set(schema.index(key), to_value(v, key));
        }
        out.append(py_record(rec));
    }
    return out;
}

nb::object history(nb::handle self, Homedeal& d, bool fills, nb::handle* args) {
    const char* label = fills ? "query_match" : "query_reply";
    const std::string refusal = fills ? "query_match - Exception " : "query_reply - ";
    const std::string failure = std::string(label) + " - Exception ";
    nb::handle type = fills ? match_response_type() : reply_response_type();
    auto result = [&](bool ok, nb::handle error, nb::handle data) {
        return new_record(type, {nb::bool_(ok), nb::borrow(error), nb::borrow(data)});
    };
    try {
        if (!d.core.enabled()) {
            report(self, refusal + std::string(msg::kNotAllowed));
            return result(false, py_str(msg::kNotAllowed), nb::none());
        }
        static const char* const labels[] = {" num_of_query", " network_id_start", " network_id_end",
                                             " begin_order_time", " end_order_time"};
        std::string begin = std::string(label) + " actno" + text_of(args[0]);
        for (int i = 0; i < 5; ++i) begin += labels[i] + text_of(args[i + 1]);
        log_line(self, begin + " begin");
        if (!limiter_allows(self)) {
            report(self, refusal + std::string(msg::kPerMinuteLimit));
            return result(false, py_str(msg::kPerMinuteLimit), nb::none());
        }
        nb::object accounts = settings_of(self).attr("accounts");
        const int known = PySequence_Contains(accounts.ptr(), args[0].ptr());
        if (known < 0) throw nb::python_error();
        if (!known) {
            report(self, refusal + std::string(msg::kAccountNotAllowed));
            return result(false, py_str(msg::kAccountNotAllowed), nb::none());
        }
        std::vector<std::string> values;
        for (int i = 0; i < (fills ? 6 : 7); ++i) values.push_back(text_of(args[i]));
        const std::string route = fills ? entry::fill_history_route(values) : entry::order_history_route(values);
        nb::object response = nb::getattr(self, "webcaller").attr("post")(py_str(route), py_str(""));
        log_line(self, std::string(label) + " -response " + text_of(response));
        if (!truth(response.attr("ok"))) {
            nb::object message = response.attr("errormessage");
            report(self, refusal + text_of(message));
            return result(false, message, nb::none());
        }
        nb::list rows = history_rows(response.attr("data").attr("text"), fills);
        return result(true, py_str(""), rows);
    } catch (nb::python_error& e) {
        if (!ordinary(e)) throw;
        nb::object exc = nb::borrow(e.value());
        const std::string text = text_of(exc);
        if (fills) {
            report(self, failure + text);
            log_line(self, std::string(label) + " -Exception " + text);
        } else {
            log_line(self, std::string(label) + " -Exception " + text);
            report(self, failure + text);
        }
        return result(false, exc, nb::none());
    } catch (const std::exception& e) {
        nb::object exc = failure_object(e);
        const std::string text = text_of(exc);
        if (fills) {
            report(self, failure + text);
            log_line(self, std::string(label) + " -Exception " + text);
        } else {
            log_line(self, std::string(label) + " -Exception " + text);
            report(self, failure + text);
        }
        return result(false, exc, nb::none());
    }
}

// ---- working-order reload ----------------------------------------------------------------

void normalize(nb::handle orderreply) {
    order::RecordPtr rec = core_record(orderreply, "orderreply", &home::order_schema());
    entry::normalize_working_order(*rec);
}

std::size_t reload(nb::handle self, Homedeal& d) {
    if (!d.core.enabled()) return 0;
    const std::uint64_t since = order::event_stamp();
    std::vector<home::HomeOrderBook::ReloadBatch> batches;
    std::string failure;
    try {
        nb::object accounts = settings_of(self).attr("accounts");
        nb::handle args[7];
        nb::object zero = nb::int_(0), empty = py_str(""), working = py_str("Y");
        for (nb::handle item : nb::iter(accounts.attr("items")())) {
            nb::object key = nb::borrow(item[0]), account = nb::borrow(item[1]);
            if (equals_false(account.attr("alloworder"))) continue;
            args[0] = key;
            args[1] = zero;
            args[2] = args[3] = args[4] = args[5] = empty;
            args[6] = working;
            nb::object r = history(self, d, false, args);
            home::HomeOrderBook::ReloadBatch batch;
            batch.actno = text_of(key);
            if (equals_false(r.attr("ok"))) {
                const std::string error = text_of(r.attr("error"));
                log_line(self, "reload_working_orders -actno " + text_of(key) + " error " + error);
                report(self, "reload_working_orders - " + error);
                batches.push_back(std::move(batch));
                continue;
            }
            nb::object data = r.attr("data");
            if (!data.is_none() && truth(data)) {
                for (nb::handle row : nb::iter(data)) {
                    normalize(row);
                    batch.rows.push_back(core_record(row, "rows", &home::order_schema()));
                }
            }
            batch.ok = true;
            batches.push_back(std::move(batch));
        }
        std::size_t count;
        {
            nb::gil_scoped_release unlocked;
            count = d.core.book().install_working_orders(since, batches);
        }
        log_line(self, "reload_working_orders -count " + std::to_string(count));
        return count;
    } catch (nb::python_error& e) {
        if (!ordinary(e)) throw;
        failure = text_of(e.value());
    } catch (const std::exception& e) {
        failure = failure_text(e);
    }
    // The accounts read before the failure are installed; every other
    // account keeps the entries it had.
    try {
        nb::object accounts = settings_of(self).attr("accounts");
        for (nb::handle key : nb::iter(accounts)) {
            const std::string actno = text_of(key);
            bool seen = false;
            for (const auto& b : batches) seen = seen || b.actno == actno;
            if (!seen) batches.push_back({actno, false, {}});
        }
        nb::gil_scoped_release unlocked;
        d.core.book().install_working_orders(since, batches);
    } catch (...) {
        // The registries stay as they were.
        if (PyErr_Occurred()) PyErr_Clear();
    }
    log_line(self, "reload_working_orders -Exception " + failure);
    report(self, "reload_working_orders - Exception " + failure);
    return 0;
}

}  // namespace

NB_MODULE(homedeal, m) {
    take_names(m, {{"varnex.core.wirelink", "Wirelink"},
                   {"varnex.core.wirelink", "ServiceSpec"},
                   {"varnex.core.wirelink", "Raw"},
                   {"varnex.core.wirelink", "QuoteSpec"},
                   {"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.common", "Common"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"},
                   {"varnex.core.sign", "Sign"},
                   {"varnex.trade.homeorderio", "Homeorderio"}});
    nb::module_::import_("varnex.trade.hometicks");

    nb::class_<Homedeal> cls(m, "Homedeal", nb::dynamic_attr(), nb::is_weak_referenceable(), "內期下單");
    cls.def("__init__",
            [](nb::pointer_and_handle<Homedeal> ph) {
                // The order-message object of this client, for its whole life.
                nb::object orderio = nb::module_::import_("varnex.trade.homeorderio").attr("Homeorderio")();
                home::HomeOrderBook& book = nb::cast<home::HomeOrderBook&>(orderio);
                new (ph.p) Homedeal{orderio, Core(book)};
                set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
                for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
                nb::setattr(ph.h, "_replylogic", orderio);
                nb::setattr(ph.h, "last_disconnect_seconds", nb::int_(0));
                nb::setattr(ph.h, "last_disconnect_status", nb::bool_(false));
            })
        .def_prop_rw(
            "_enabled", [](Homedeal& c) { return c.core.enabled(); },
            [](Homedeal& c, bool v) { c.core.set_enabled(v); })
        .def_prop_ro(
            "_session_open", [](Homedeal& c) { return session_ready(c); },
            "True once the order server answered the session-opening frame and every account's subscription "
            "went out on the current connection (orders are refused until then)")
        .def_prop_ro(
            "_last_write_ns",
            [](Homedeal& c) -> std::int64_t {
                auto s = c.core.session();
                return s ? s->last_write_ns() : 0;
            },
            "Monotonic time (ns, the clock of time.perf_counter_ns) at which the last request's last byte was "
            "written")
        .def("start",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 const bool connecting = ph.p->core.start(host);
                 attach_sink(ph.h);
                 if (connecting) reload(ph.h, *ph.p);
             },
             "登入後啟動: 建立記錄檔、連線、流量限制與 HTTP 用戶端, 連線並載入未完成委託")
        .def("_connect",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.connect(host);
             })
        .def("close",
             [](nb::pointer_and_handle<Homedeal> ph) {
                 ClientHost host(ph.h);
                 ph.p->core.close(host);
             },
             "關閉物件")
        .def("get_current_server",
             [](nb::pointer_and_handle<Homedeal> ph) -> nb::object {
                 if (!ph.p->core.enabled()) return not_permitted(ph.h);
                 nb::object w = nb::getattr(ph.h, "_wirelink");
                 return nb::make_tuple(w.attr("host"), w.attr("port"));
             },
             "目前連線的主機 (host, port)")
        .def("get_server_list",
             [](nb::pointer_and_handle<Homedeal> ph) -> nb::object {
                 if (!ph.p->core.enabled()) return not_permitted(ph.h);
                 return settings_of(ph.h).attr("homedeal_server_list");
             },
             "可連線的主機清單")
        .def(
            "set_sever_by_name",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle name) { return set_server_by_name(ph.h, *ph.p, name); },
            nb::arg("servername").none(), "切換主機")
        .def(
            "_wirelink_on_connected",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) { on_connected(ph.h, *ph.p, error); },
            nb::arg("error").none())
        .def("_wirelink_on_disconnected",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) { on_disconnected(ph.h, error); },
             nb::arg("error").none())
        .def("_wirelink_on_alive",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) { log_line(ph.h, text_of(error)); },
             nb::arg("error").none())
        .def("_wirelink_on_error",
             [](nb::pointer_and_handle<Homedeal> ph, nb::handle error) { on_link_error(ph.h, error); },
             nb::arg("error").none())
        .def(
            "_wirelink_on_message",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle message) {
                require_bytes(message, "message");
                std::span<const std::uint8_t> frame(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(message.ptr())),
                                                    static_cast<std::size_t>(PyBytes_GET_SIZE(message.ptr())));
                nb::object keep = nb::borrow(message);
                on_frame(ph.h, *ph.p, frame);
            },
            nb::arg("message").none())
        .def(
            "_callback",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle callback, nb::args args) {
                run_callback(ph.h, callback, args);
            },
            nb::arg("callback").none(), nb::arg("args"))
        .def(
            "order", [](nb::pointer_and_handle<Homedeal> ph, nb::handle obj) { return place_order(ph.h, *ph.p, obj); },
            nb::arg("obj").none(),
             "下單\n\n"
             "obj: DOrderObject (actno, subactno, productid, bs, ordertype, price, orderqty, ordercondition,\n"
             "     opencloseflag, homedeal, note)\n"
             "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號")
        .def(
            "replace_order",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle obj) { return replace_order(ph.h, *ph.p, obj); },
            nb::arg("obj").none(),
             "改單\n\n"
             "obj: DReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
             "     ordertype, ordercondition)\n"
             "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號")
        .def(
            "query_reply",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle actno, nb::handle num_of_query,
               nb::handle network_id_start, nb::handle network_id_end, nb::handle begin_order_time,
               nb::handle end_order_time, nb::handle workingorder) {
                nb::handle args[7] = {actno, num_of_query, network_id_start, network_id_end, begin_order_time,
                                      end_order_time, workingorder};
                return history(ph.h, *ph.p, false, args);
            },
            nb::arg("actno").none(), nb::arg("num_of_query").none(), nb::arg("network_id_start").none(),
            nb::arg("network_id_end").none(), nb::arg("begin_order_time").none(), nb::arg("end_order_time").none(),
            nb::arg("workingorder").none() = "", "委託回報查詢, 傳回 DQueryReplyResponse")
        .def(
            "query_match",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle actno, nb::handle num_of_query,
               nb::handle network_id_start, nb::handle network_id_end, nb::handle begin_match_time,
               nb::handle end_match_time) {
                nb::handle args[6] = {actno,           num_of_query,    network_id_start,
                                      network_id_end,  begin_match_time, end_match_time};
                return history(ph.h, *ph.p, true, args);
            },
            nb::arg("actno").none(), nb::arg("num_of_query").none(), nb::arg("network_id_start").none(),
            nb::arg("network_id_end").none(), nb::arg("begin_match_time").none(), nb::arg("end_match_time").none(),
            "成交回報查詢, 傳回 DQueryMatchResponse")
        .def("reload_working_orders",
             [](nb::pointer_and_handle<Homedeal> ph) { return reload(ph.h, *ph.p); },
             "重新載入各帳號的未完成委託, 傳回載入的委託書號數")
        .def("_normalize_orderreply", [](Homedeal&, nb::handle orderreply) { normalize(orderreply); },
             nb::arg("orderreply").none());
}
