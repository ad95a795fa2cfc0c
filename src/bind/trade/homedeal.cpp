// varnex.trade.homedeal: the domestic order client Homedeal, the shared
// order-client binding (bind/support/dealclient.h) over the domestic core
// (core/trade/homedeal.h) and the domestic records.
#include <nanobind/nanobind.h>

#include "bind/support/clienthost.h"
#include "bind/support/dealclient.h"
#include "bind/support/imported.h"
#include "core/order/home.h"
#include "core/trade/homedeal.h"
#include "core/trade/homeentry.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace home = varnex::order::home;

namespace {

VARNEX_IMPORTED(order_response_type, "varnex.trade.hometicks", "DOrderResponse")
VARNEX_IMPORTED(reply_response_type, "varnex.trade.hometicks", "DQueryReplyResponse")
VARNEX_IMPORTED(match_response_type, "varnex.trade.hometicks", "DQueryMatchResponse")
VARNEX_IMPORTED(order_object_type, "varnex.trade.hometicks", "DOrderObject")
VARNEX_IMPORTED(replace_object_type, "varnex.trade.hometicks", "DReplaceObject")

const DealMarket kMarket{
    order_response_type,
    reply_response_type,
    match_response_type,
    order_object_type,
    replace_object_type,
    home::Records::order_schema,
    home::Records::fill_schema,
    [] { return order::RecordPtr(std::make_shared<home::Records::OrderRecord>()); },
    [] { return order::RecordPtr(std::make_shared<home::Records::FillRecord>()); },
    &numbered_frame_line<home::masked_request_frame>,
    varnex::trade::home_order_table,
};

const DealClass kClass{
    "Homedeal",
    "內期下單",
    "varnex.trade.homeorderio",
    "Homeorderio",
    "下單\n\n"
    "obj: DOrderObject (actno, subactno, productid, bs, ordertype, price, orderqty, ordercondition,\n"
    "     opencloseflag, homedeal, note)\n"
    "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
    "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    "改單\n\n"
    "obj: DReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
    "     ordertype, ordercondition)\n"
    "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
    "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    "varnex.trade.hometicks",
    "D",
};

}  // namespace

NB_MODULE(homedeal, m) {
    take_names(m, {{"varnex.trade.homeorderio", "Homeorderio"}});
    nb::module_::import_("varnex.trade.hometicks");
    def_deal_class<varnex::trade::Homedeal, home::HomeOrderBook>(m, kClass, kMarket);
}
