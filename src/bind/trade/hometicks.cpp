// varnex.trade.hometicks: the domestic order records.
//
// DOrderReply (one per order) and DMatchReply (one per fill) are handles to
// the core's records, which the order logic updates in place; the others are
// plain data records of the caller's requests and of the order client's
// results.
#include <nanobind/nanobind.h>

#include "bind/support/corerecord.h"
#include "bind/support/record.h"
#include "core/order/home.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace home = varnex::order::home;

namespace {

PyObject* empty_text() { return PyUnicode_FromStringAndSize("", 0); }
PyObject* int_zero() { return PyLong_FromLong(0); }
PyObject* false_value() { return Py_NewRef(Py_False); }

constexpr const char* kModule = "varnex.trade.hometicks";

FieldSpec opt_text(const char* name, const char* doc = nullptr) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = empty_text};
}
FieldSpec opt_zero(const char* name, const char* doc = nullptr) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = int_zero};
}

const RecordSpec kOrderObject{
    kModule, "DOrderObject", "內期委託單: 下單時由呼叫端以關鍵字建立",
    {opt_text("actno", "帳號"), opt_text("subactno", "子帳號"), opt_text("productid", "商品代碼"),
     opt_text("bs", "買賣別 B/S"), opt_text("ordertype", "委託方式 M/L"), opt_zero("price", "價格"),
     opt_zero("orderqty", "口數"), opt_text("ordercondition", "委託條件"), opt_text("opencloseflag", "開平倉碼"),
     opt_text("homedeal", "當沖 Y/N"), opt_text("note", "備註")},
    RecordInit::Fields};

const RecordSpec kReplaceObject{
    kModule, "DReplaceObject", "內期改單: 刪單 4、減量 5、改價 m",
    {opt_text("replacetype", "4 刪單, 5 減量, m 改價"), opt_text("orderno", "委託書號"),
     opt_zero("orderqty", "減量口數"), opt_text("actno", "帳號"), opt_text("note", "備註"),
     opt_zero("price", "新價格"), opt_text("ordertype", "新委託方式"), opt_text("ordercondition", "新委託條件")},
    RecordInit::Fields};

const RecordSpec kOrderResponse{
    kModule, "DOrderResponse", "下單與改單的結果",
    {FieldSpec{.name = "issend", .required = false, .doc = "是否已送出", .dflt = false_value},
     opt_text("errorcode", "錯誤代碼"), opt_text("errormsg", "錯誤訊息"), opt_text("note", "備註"),
     opt_text("seq", "委託序號")},
    RecordInit::Fields};

const RecordSpec kQueryReplyResponse{
    kModule, "DQueryReplyResponse", "委託回報查詢結果",
    {{"ok", nullptr, true, "是否成功"}, {"error", nullptr, true, "錯誤訊息"}, {"data", nullptr, true, "DOrderReply 清單"}},
    RecordInit::Fields};

const RecordSpec kQueryMatchResponse{
    kModule, "DQueryMatchResponse", "成交回報查詢結果",
    {{"ok", nullptr, true, "是否成功"}, {"error", nullptr, true, "錯誤訊息"}, {"data", nullptr, true, "DMatchReply 清單"}},
    RecordInit::Fields};

}  // namespace

NB_MODULE(hometicks, m) {
    add_record_type(m, make_record_type(kOrderObject));
    add_record_type(m, make_record_type(kReplaceObject));
    add_record_type(m, make_record_type(kOrderResponse));
    ensure_order_record_types(m);
    bind_order_record<home::Records::OrderRecord>(m, "DOrderReply");
    bind_order_record<home::Records::FillRecord>(m, "DMatchReply");
    add_record_type(m, make_record_type(kQueryReplyResponse));
    add_record_type(m, make_record_type(kQueryMatchResponse));
}
