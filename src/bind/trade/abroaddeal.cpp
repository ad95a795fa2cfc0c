// varnex.trade.abroaddeal: the foreign order client Abroaddeal, the shared
// order-client binding (bind/support/clients/dealclient.h) over the foreign core
// (core/trade/abroaddeal.h) and the foreign records.
#include <nanobind/nanobind.h>

#include "bind/support/clients/clienthost.h"
#include "bind/support/clients/dealclient.h"
#include "bind/support/io/orderio.h"
#include "core/order/abroad.h"
#include "core/trade/abroaddeal.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace abroad = varnex::order::abroad;

namespace {

// Names of the record types the client works with, all in the records module. It is constexpr
// because deal_market takes it as a template argument, and the names must match those the records
// module registers.
constexpr DealTypes kTypes{
    .module = "varnex.trade.abroadticks",
    .order_response = "FOrderResponse",
    .reply_response = "FQueryReplyResponse",
    .match_response = "FQueryMatchResponse",
    .order_object = "FOrderObject",
    .replace_object = "FReplaceObject",
};

// Joins the type names, the core's record types, the frame masking used for logs and the foreign
// order table. constinit makes the compiler reject an initializer that would have to run at load
// time, so the table does not depend on the order of static initialization.
constinit const DealMarket kMarket =
    deal_market<kTypes, abroad::Records, abroad::masked_request_frame>(varnex::trade::abroad_order_table);

// The Python-facing side of the client: class name, help texts and the module and class that carry
// the message logic. The field lists in the help texts repeat FOrderObject and FReplaceObject by
// hand, so a field added there has to be added here too.
const DealClass kClass{
    .name = "Abroaddeal",
    .doc = "外期下單",
    .orderio_module = "varnex.trade.abroadorderio",
    .orderio_class = "Abroadorderio",
    .order_doc =
        "外期下單\n\n"
        "obj: FOrderObject (actno, subactno, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1,\n"
        "     symbol2, maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price, stopprice,\n"
        "     orderqty, ordercondition, opencloseflag, homedeal, note)\n"
        "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
        "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    .replace_doc =
        "外期改單\n\n"
        "obj: FReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
        "     ordertype, ordercondition, stopprice)\n"
        "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號\n"
        "失敗時 issend 為 False, errorcode 為錯誤代碼 (Error 的 MSG 代碼), errormsg 為原因, 並通知 on_error",
    .records = "varnex.trade.abroadticks",
    .letter = "F",
};

}  // namespace

NB_MODULE(abroaddeal, m) {
    // Each name is paired with the module it belongs to. The entry module takes this module's
    // public names in turn.
    take_names(m, {{"varnex.trade.abroadorderio", "Abroadorderio"},
                   {"varnex.trade.abroadticks", "FOrderReply"},
                   {"varnex.trade.abroadticks", "FMatchReply"},
                   {"varnex.trade.abroadticks", "FOrderResponse"},
                   {"varnex.trade.abroadticks", "FQueryReplyResponse"},
                   {"varnex.trade.abroadticks", "FQueryMatchResponse"}});
    // The returned class object is kept because the order constants are set on it below.
    auto cls = def_deal_class<varnex::trade::Abroaddeal, abroad::AbroadOrderBook>(m, kClass, kMarket);
    // The order constants, as Abroadorderio carries them (the client's own steps use those).
    for (const abroad::Constant& c : abroad::constants()) cls.attr(c.name) = py_text(std::string(c.value));
}
