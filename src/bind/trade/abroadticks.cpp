// varnex.trade.abroadticks: the foreign order records.
//
// FOrderReply (one per order) and FMatchReply (one per fill) are handles to
// the core's records, which the order logic updates in place; the others are
// plain data records of the caller's requests and of the order client's
// results.
#include <nanobind/nanobind.h>

#include "bind/support/records/orderticks.h"
#include "core/order/abroad.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace abroad = varnex::order::abroad;

namespace {

constexpr const char* kModule = "varnex.trade.abroadticks";

const RecordSpec kOrderObject{
    kModule, "FOrderObject", "外期委託單: 下單時由呼叫端以關鍵字建立; 第二腳留空為單式委託",
    {opt_text("actno", "帳號"), opt_text("subactno", "子帳號"), opt_text("exchange", "交易所"),
     opt_text("symbol", "商品代碼"), opt_text("maturitymonthyear", "商品年月"),
     opt_text("putorcall", "F 期貨, 否則買權或賣權"), opt_text("strikeprice", "履約價"), opt_text("side1", "第一腳買賣"),
     opt_text("symbol2", "第二腳商品代碼"), opt_text("maturitymonthyear2", "第二腳年月"),
     opt_text("putorcall2", "第二腳 F 或買賣權"), opt_text("strikeprice2", "第二腳履約價"),
     opt_text("side2", "第二腳買賣"), opt_text("bs", "買賣別 B/S"), opt_text("ordertype", "委託方式"),
     opt_price("price", "價格"), opt_price("stopprice", "停損價"), opt_zero("orderqty", "口數"),
     opt_text("ordercondition", "委託條件"), opt_text("opencloseflag", "開平倉碼"),
     opt_text("homedeal", "當沖 Y/N"), opt_text("note", "備註")},
    RecordInit::Fields};

const RecordSpec kReplaceObject{
    kModule, "FReplaceObject", "外期改單: 刪單 4、減量 5、改價 m",
    {opt_text("replacetype", "4 刪單, 5 減量, m 改價"), opt_text("orderno", "委託書號"), opt_text("actno", "帳號"),
     opt_zero("orderqty", "減量口數"), opt_price("price", "新價格"), opt_price("stopprice", "停損價"),
     opt_text("ordertype", "新委託方式"), opt_text("ordercondition", "新委託條件"), opt_text("note", "備註")},
    RecordInit::Fields};

const OrderTicks kTicks{
    kModule,
    &kOrderObject,
    &kReplaceObject,
    "FOrderResponse",
    "FQueryReplyResponse",
    "外期委託回報查詢結果",
    "FOrderReply 清單",
    "FQueryMatchResponse",
    "外期成交回報查詢結果",
    "FMatchReply 清單",
};

}  // namespace

NB_MODULE(abroadticks, m) {
    def_order_ticks<abroad::Records::OrderRecord, abroad::Records::FillRecord>(m, kTicks, "FOrderReply", "FMatchReply");
}
