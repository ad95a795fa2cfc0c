// varnex.trade.abroaddeal: the foreign order client Abroaddeal, the shared
// order-client binding (bind/support/dealclient.h) over the foreign core
// (core/trade/abroaddeal.h) and the foreign records.
#include <nanobind/nanobind.h>

#include "bind/support/clienthost.h"
#include "bind/support/dealclient.h"
#include "bind/support/imported.h"
#include "bind/support/orderio.h"
#include "core/order/abroad.h"
#include "core/trade/abroaddeal.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace abroad = varnex::order::abroad;

namespace {

VARNEX_IMPORTED(order_response_type, "varnex.trade.abroadticks", "FOrderResponse")
VARNEX_IMPORTED(reply_response_type, "varnex.trade.abroadticks", "FQueryReplyResponse")
VARNEX_IMPORTED(match_response_type, "varnex.trade.abroadticks", "FQueryMatchResponse")
VARNEX_IMPORTED(order_object_type, "varnex.trade.abroadticks", "FOrderObject")
VARNEX_IMPORTED(replace_object_type, "varnex.trade.abroadticks", "FReplaceObject")

const DealMarket kMarket{
    order_response_type,
    reply_response_type,
    match_response_type,
    order_object_type,
    replace_object_type,
    abroad::Records::order_schema,
    abroad::Records::fill_schema,
    [] { return order::RecordPtr(std::make_shared<abroad::Records::OrderRecord>()); },
    [] { return order::RecordPtr(std::make_shared<abroad::Records::FillRecord>()); },
    &numbered_frame_line<abroad::masked_request_frame>,
    varnex::trade::abroad_order_table,
};

const DealClass kClass{
    "Abroaddeal",
    "外期下單",
    "varnex.trade.abroadorderio",
    "Abroadorderio",
    "外期下單\n\n"
    "obj: FOrderObject (actno, subactno, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1,\n"
    "     symbol2, maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price, stopprice,\n"
    "     orderqty, ordercondition, opencloseflag, homedeal, note)\n"
    "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
    "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    "外期改單\n\n"
    "obj: FReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
    "     ordertype, ordercondition, stopprice)\n"
    "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
    "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    "varnex.trade.abroadticks",
    "F",
};

}  // namespace

NB_MODULE(abroaddeal, m) {
    take_names(m, {{"varnex.trade.abroadorderio", "Abroadorderio"},
                   {"varnex.trade.abroadticks", "FOrderReply"},
                   {"varnex.trade.abroadticks", "FMatchReply"},
                   {"varnex.trade.abroadticks", "FOrderResponse"},
                   {"varnex.trade.abroadticks", "FQueryReplyResponse"},
                   {"varnex.trade.abroadticks", "FQueryMatchResponse"}});
    auto cls = def_deal_class<varnex::trade::Abroaddeal, abroad::AbroadOrderBook>(m, kClass, kMarket);
    // The order constants, as Abroadorderio carries them (the client's own steps use those).
    for (const abroad::Constant& c : abroad::constants()) cls.attr(c.name) = py_text(std::string(c.value));
}
