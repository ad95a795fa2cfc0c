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
using Core = varnex::trade::Abroaddeal;
namespace order = varnex::order;
namespace abroad = varnex::order::abroad;

namespace {

struct Abroaddeal {
    nb::object orderio;  // the order-message object (also the attribute _replylogic)
    Core core;
};

const char* kCallbacks[] = {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"};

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
    abroad::order_schema,
    abroad::fill_schema,
    [] { return order::RecordPtr(std::make_shared<abroad::OrderRecord>()); },
    [] { return order::RecordPtr(std::make_shared<abroad::FillRecord>()); },
    varnex::trade::normalize_abroad_working_order,
    &numbered_frame_line<abroad::masked_request_frame>,
    varnex::trade::abroad_order_table,
};

}  // namespace

NB_MODULE(abroaddeal, m) {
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
                   {"varnex.trade.abroadorderio", "Abroadorderio"},
                   {"varnex.trade.abroadticks", "FOrderReply"},
                   {"varnex.trade.abroadticks", "FMatchReply"},
                   {"varnex.trade.abroadticks", "FOrderResponse"},
                   {"varnex.trade.abroadticks", "FQueryReplyResponse"},
                   {"varnex.trade.abroadticks", "FQueryMatchResponse"}});

    nb::class_<Abroaddeal> cls(m, "Abroaddeal", nb::dynamic_attr(), nb::is_weak_referenceable(), "外期下單");
    // The order constants, as Abroadorderio carries them (the client's own steps use those).
    for (const abroad::Constant& c : abroad::constants()) cls.attr(c.name) = py_text(std::string(c.value));
    cls.def("__init__", [](nb::pointer_and_handle<Abroaddeal> ph) {
        // The order-message object of this client, for its whole life.
        nb::object orderio = nb::module_::import_("varnex.trade.abroadorderio").attr("Abroadorderio")();
        abroad::AbroadOrderBook& book = nb::cast<abroad::AbroadOrderBook&>(orderio);
        new (ph.p) Abroaddeal{orderio, Core(book)};
        set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
        for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
        nb::setattr(ph.h, "_replylogic", orderio);
    });
    def_deal_client(cls, kMarket);
    cls.def(
           "order",
           [](nb::pointer_and_handle<Abroaddeal> ph, nb::handle obj) {
               return deal_order(ph.h, ph.p->core, kMarket, obj);
           },
           nb::arg("obj").none(),
           "外期下單\n\n"
           "obj: FOrderObject (actno, subactno, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1,\n"
           "     symbol2, maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price, stopprice,\n"
           "     orderqty, ordercondition, opencloseflag, homedeal, note)\n"
           "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號")
        .def(
            "replace_order",
            [](nb::pointer_and_handle<Abroaddeal> ph, nb::handle obj) {
                return deal_replace_order(ph.h, ph.p->core, kMarket, obj);
            },
            nb::arg("obj").none(),
            "外期改單\n\n"
            "obj: FReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
            "     ordertype, ordercondition, stopprice)\n"
            "傳回 FOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號");
}
