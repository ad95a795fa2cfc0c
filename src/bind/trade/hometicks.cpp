// varnex.trade.hometicks: the domestic order records.
//
// DOrderReply (one per order) and DMatchReply (one per fill) are handles to
// the core's records, which the order logic updates in place; the others are
// plain data records of the caller's requests and of the order client's
// results.
#include <nanobind/nanobind.h>

#include "bind/support/records/orderticks.h"
#include "core/order/home.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace home = varnex::order::home;

namespace {

constexpr const char* kModule = "varnex.trade.hometicks";

const RecordSpec kOrderObject{
    kModule, "DOrderObject", "內期委託單: 下單時由呼叫端以關鍵字建立",
    {opt_text("actno", "帳號"), opt_text("subactno", "子帳號"), opt_text("productid", "商品代碼"),
     opt_text("bs", "買賣別 B/S"), opt_text("ordertype", "委託方式 M/L"), opt_price("price", "價格"),
     opt_zero("orderqty", "口數"), opt_text("ordercondition", "委託條件"), opt_text("opencloseflag", "開平倉碼"),
     opt_text("homedeal", "當沖 Y/N"), opt_text("note", "備註")},
    RecordInit::Fields};

const RecordSpec kReplaceObject{
    kModule, "DReplaceObject", "內期改單: 刪單 4、減量 5、改價 m",
    {opt_text("replacetype", "4 刪單, 5 減量, m 改價"), opt_text("orderno", "委託書號"),
     opt_zero("orderqty", "減量口數"), opt_text("actno", "帳號"), opt_text("note", "備註"),
     opt_price("price", "新價格"), opt_text("ordertype", "新委託方式"), opt_text("ordercondition", "新委託條件")},
    RecordInit::Fields};

const OrderTicks kTicks{
    kModule,
    &kOrderObject,
    &kReplaceObject,
    "DOrderResponse",
    "DQueryReplyResponse",
    "委託回報查詢結果",
    "DOrderReply 清單",
    "DQueryMatchResponse",
    "成交回報查詢結果",
    "DMatchReply 清單",
};

}  // namespace

NB_MODULE(hometicks, m) {
    def_order_ticks<home::Records::OrderRecord, home::Records::FillRecord>(m, kTicks, "DOrderReply", "DMatchReply");
}
