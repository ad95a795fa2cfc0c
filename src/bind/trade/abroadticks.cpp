// varnex.trade.abroadticks: the foreign order records.
//
// FOrderReply (one per order) and FMatchReply (one per fill) are handles to
// the core's records, which the order logic updates in place; the others are
// plain data records of the caller's requests and of the order client's
// results.
#include <nanobind/nanobind.h>

#include "bind/support/corerecord.h"
#include "bind/support/record.h"
#include "core/order/abroad.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace abroad = varnex::order::abroad;

namespace {

PyObject* empty_text() { return PyUnicode_FromStringAndSize("", 0); }
PyObject* int_zero() { return PyLong_FromLong(0); }
PyObject* false_value() { return Py_NewRef(Py_False); }

constexpr const char* kModule = "varnex.trade.abroadticks";

FieldSpec opt_text(const char* name, const char* doc = nullptr) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = empty_text};
}
FieldSpec opt_zero(const char* name, const char* doc = nullptr) {
    return FieldSpec{.name = name, .required = false, .doc = doc, .dflt = int_zero};
}

const RecordSpec kOrderObject{
    kModule, "FOrderObject", "外期委託單: 下單時由呼叫端以關鍵字建立; 第二腳留空為單式委託",
    {opt_text("actno", "帳號"), opt_text("subactno", "子帳號"), opt_text("exchange", "交易所"),
     opt_text("symbol", "商品代碼"), opt_text("maturitymonthyear", "商品年月"),
     opt_text("putorcall", "F 期貨, 否則買權或賣權"), opt_text("strikeprice", "履約價"), opt_text("side1", "第一腳買賣"),
     opt_text("symbol2", "第二腳商品代碼"), opt_text("maturitymonthyear2", "第二腳年月"),
     opt_text("putorcall2", "第二腳 F 或買賣權"), opt_text("strikeprice2", "第二腳履約價"),
     opt_text("side2", "第二腳買賣"), opt_text("bs", "買賣別 B/S"), opt_text("ordertype", "委託方式"),
     opt_zero("price", "價格"), opt_zero("stopprice", "停損價"), opt_zero("orderqty", "口數"),
     opt_text("ordercondition", "委託條件"), opt_text("opencloseflag", "開平倉碼"),
     opt_text("homedeal", "當沖 Y/N"), opt_text("note", "備註")},
    RecordInit::Fields};

const RecordSpec kReplaceObject{
    kModule, "FReplaceObject", "外期改單: 刪單 4、減量 5、改價 m",
    {opt_text("replacetype", "4 刪單, 5 減量, m 改價"), opt_text("orderno", "委託書號"), opt_text("actno", "帳號"),
     opt_zero("orderqty", "減量口數"), opt_zero("price", "新價格"), opt_zero("stopprice", "停損價"),
     opt_text("ordertype", "新委託方式"), opt_text("ordercondition", "新委託條件"), opt_text("note", "備註")},
    RecordInit::Fields};

const RecordSpec kOrderResponse{
    kModule, "FOrderResponse", "下單與改單的結果",
    {FieldSpec{.name = "issend", .required = false, .doc = "是否已送出", .dflt = false_value},
     opt_text("errorcode", "錯誤代碼"), opt_text("errormsg", "錯誤訊息"), opt_text("note", "備註"),
     opt_text("seq", "委託序號")},
    RecordInit::Fields};

const RecordSpec kQueryReplyResponse{
    kModule, "FQueryReplyResponse", "外期委託回報查詢結果",
    {{"ok", nullptr, true, "是否成功"}, {"error", nullptr, true, "錯誤訊息"}, {"data", nullptr, true, "FOrderReply 清單"}},
    RecordInit::Fields};

const RecordSpec kQueryMatchResponse{
    kModule, "FQueryMatchResponse", "外期成交回報查詢結果",
    {{"ok", nullptr, true, "是否成功"}, {"error", nullptr, true, "錯誤訊息"}, {"data", nullptr, true, "FMatchReply 清單"}},
    RecordInit::Fields};

}  // namespace

NB_MODULE(abroadticks, m) {
    add_record_type(m, make_record_type(kOrderObject));
    add_record_type(m, make_record_type(kReplaceObject));
    add_record_type(m, make_record_type(kOrderResponse));
    ensure_order_record_types(m);
    bind_order_record<abroad::Records::OrderRecord>(m, "FOrderReply");
    bind_order_record<abroad::Records::FillRecord>(m, "FMatchReply");
    add_record_type(m, make_record_type(kQueryReplyResponse));
    add_record_type(m, make_record_type(kQueryMatchResponse));
}
