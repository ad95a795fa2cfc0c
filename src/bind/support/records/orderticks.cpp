/*
 * Builds the request, result and query record types of a market module and adds them to that
 * module. Each type starts as a RecordSpec, which make_record_type turns into a Python type and
 * add_record_type publishes. Tables assembled here pass through kept, because the finished type
 * goes on pointing at its table; the two request tables come ready-made from the caller.
 */
#include "bind/support/records/orderticks.h"

#include <string>

#include "bind/support/text/kept.h"

namespace varnex::bind {

namespace {

// The default factories hand over a new reference on each call, since the slot that receives the
// value takes ownership of it.
PyObject* empty_text() { return PyUnicode_FromStringAndSize("", 0); }
PyObject* int_zero() { return PyLong_FromLong(0); }
PyObject* false_value() { return Py_NewRef(Py_False); }

// A record table made at import and kept for the life of the process (a
// record type needs its table as long as it exists).
const RecordSpec& kept(RecordSpec spec) { return *new RecordSpec(std::move(spec)); }

}  // namespace

FieldSpec opt_text(const char* name, const char* doc) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = empty_text, .type = "str"};
}
FieldSpec opt_zero(const char* name, const char* doc) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = int_zero, .type = "int"};
}
// The type text is only an annotation: an omitted price reads back as the integer 0, and a given
// value is stored without a check or conversion.
FieldSpec opt_price(const char* name, const char* doc) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = int_zero, .type = "float"};
}

namespace detail {

// The table copies only the pointers held in `t`, so its strings must last as long as the types.
void add_request_records(nb::module_& m, const OrderTicks& t) {
    add_record_type(m, make_record_type(*t.order_object));
    add_record_type(m, make_record_type(*t.replace_object));
    add_record_type(m, make_record_type(kept(RecordSpec{
                           t.module,
                           t.order_response,
                           "下單與改單的結果",
                           {FieldSpec{.name = "issend",
                                      .required = false,
                                      .doc = "是否已送出",
                                      .dflt = false_value,
                                      .type = "bool"},
                            opt_text("errorcode", "錯誤代碼"), opt_text("errormsg", "錯誤訊息"),
                            opt_text("note", "備註"), opt_text("seq", "委託序號")},
                           RecordInit::Fields})));
}

void add_query_records(nb::module_& m, const OrderTicks& t, const char* order_reply, const char* fill_reply) {
    // A caught failure goes into `error` as the failure itself.
    auto query = [&](const char* name, const char* doc, const char* data_doc, const char* row) {
        // The initialisers follow FieldSpec's member order: name, key, required, doc, dflt, type.
        // All three fields are required, so a failed query still has to pass `data`. The
        // annotation is built in a temporary string, hence keep_name; a row named "Fill" gives
        // "list[Fill] | None".
        add_record_type(m, make_record_type(kept(RecordSpec{
                               t.module,
                               name,
                               doc,
                               {{"ok", nullptr, true, "是否成功", nullptr, "bool"},
                                {"error", nullptr, true, "錯誤訊息", nullptr, "str | Exception"},
                                {"data", nullptr, true, data_doc, nullptr,
                                 keep_name(std::string("list[") + row + "] | None")}},
                               RecordInit::Fields})));
    };
    query(t.reply_response, t.reply_doc, t.reply_data_doc, order_reply);
    query(t.match_response, t.match_doc, t.match_data_doc, fill_reply);
}

}  // namespace detail

}  // namespace varnex::bind
