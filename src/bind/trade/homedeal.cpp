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
using Core = varnex::trade::Homedeal;
namespace order = varnex::order;
namespace home = varnex::order::home;

namespace {

struct Homedeal {
    nb::object orderio;  // the order-message object (also the attribute _replylogic)
    Core core;
};

const char* kCallbacks[] = {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"};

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
    home::order_schema,
    home::fill_schema,
    [] { return order::RecordPtr(std::make_shared<home::OrderRecord>()); },
    [] { return order::RecordPtr(std::make_shared<home::FillRecord>()); },
    varnex::trade::homeentry::normalize_working_order,
    &numbered_frame_line<home::masked_request_frame>,
    varnex::trade::home_order_table,
};

}  // namespace

NB_MODULE(homedeal, m) {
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
                   {"varnex.trade.homeorderio", "Homeorderio"}});
    nb::module_::import_("varnex.trade.hometicks");

    nb::class_<Homedeal> cls(m, "Homedeal", nb::dynamic_attr(), nb::is_weak_referenceable(), "內期下單");
    cls.def("__init__", [](nb::pointer_and_handle<Homedeal> ph) {
        // The order-message object of this client, for its whole life.
        nb::object orderio = nb::module_::import_("varnex.trade.homeorderio").attr("Homeorderio")();
        home::HomeOrderBook& book = nb::cast<home::HomeOrderBook&>(orderio);
        new (ph.p) Homedeal{orderio, Core(book)};
        set_none(ph.h, {"_usersettings", "_wirelink", "logger"});
        for (const char* cb : kCallbacks) nb::setattr(ph.h, cb, nb::none());
        nb::setattr(ph.h, "_replylogic", orderio);
    });
    def_deal_client(cls, kMarket);
    cls.def(
           "order",
           [](nb::pointer_and_handle<Homedeal> ph, nb::handle obj) { return deal_order(ph.h, ph.p->core, kMarket, obj); },
           nb::arg("obj").none(),
           "下單\n\n"
           "obj: DOrderObject (actno, subactno, productid, bs, ordertype, price, orderqty, ordercondition,\n"
           "     opencloseflag, homedeal, note)\n"
           "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號")
        .def(
            "replace_order",
            [](nb::pointer_and_handle<Homedeal> ph, nb::handle obj) {
                return deal_replace_order(ph.h, ph.p->core, kMarket, obj);
            },
            nb::arg("obj").none(),
            "改單\n\n"
            "obj: DReplaceObject (replacetype 4 刪單 / 5 減量 / m 改價, orderno, actno, note, orderqty, price,\n"
            "     ordertype, ordercondition)\n"
            "傳回 DOrderResponse: issend 是否送出, errorcode 錯誤代碼, errormsg 錯誤訊息, note 備註, seq 委託序號");
}
