// varnex.trade.homedeal: the domestic order client Homedeal, the shared
// order-client binding (bind/support/clients/dealclient.h) over the domestic core
// (core/trade/homedeal.h) and the domestic records.
#include <nanobind/nanobind.h>

#include "bind/support/clients/clienthost.h"
#include "bind/support/clients/dealclient.h"
#include "core/order/home.h"
#include "core/trade/homedeal.h"
#include "core/trade/homeentry.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace home = varnex::order::home;

namespace {

// Record type names as hometicks registers them. They are plain strings, so a renamed record is
// not noticed by the compiler.
constexpr DealTypes kTypes{
    .module = "varnex.trade.hometicks",
    .order_response = "DOrderResponse",
    .reply_response = "DQueryReplyResponse",
    .match_response = "DQueryMatchResponse",
    .order_object = "DOrderObject",
    .replace_object = "DReplaceObject",
};

// Takes the same template as the foreign market, with the domestic records, log masking and order
// table put in. As it is constinit, it is complete before any code runs.
constinit const DealMarket kMarket =
    deal_market<kTypes, home::Records, home::masked_request_frame>(varnex::trade::home_order_table);

// Names and help texts for the Python class. The order help lists the fields of DOrderObject,
// which has one product id and no second leg or stop price, so the two markets' texts are not
// interchangeable.
const DealClass kClass{
    .name = "Homedeal",
    .doc = "內期下單",
    .orderio_module = "varnex.trade.homeorderio",
    .orderio_class = "Homeorderio",
    .order_doc =
        "下單\n\n"
        "obj: DOrderObject (actno, subactno, productid, bs, ordertype, price, orderqty, ordercondition,\n"
        "     opencloseflag, homedeal, note)\n"
        "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
        "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    .replace_doc =
        "改單\n\n"
        "obj: DReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
        "     ordertype, ordercondition)\n"
        "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
        "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    .records = "varnex.trade.hometicks",
    .letter = "D",
};

}  // namespace

NB_MODULE(homedeal, m) {
    take_names(m, {{"varnex.trade.homeorderio", "Homeorderio"}});
    // Imported for its effect alone: the module's types are registered and it stays loaded, but no
    // name from it is placed here.
    nb::module_::import_("varnex.trade.hometicks");
    // The core client and its order book have to be of the same market as kMarket.
    def_deal_class<varnex::trade::Homedeal, home::HomeOrderBook>(m, kClass, kMarket);
}
