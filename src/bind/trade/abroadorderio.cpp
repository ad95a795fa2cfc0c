// varnex.trade.abroadorderio: Abroadorderio, the message logic of foreign orders.
//
// A thin layer over order::abroad::AbroadOrderBook: it reads the caller's
// request record, converts values, and hands back the core's records as
// Python objects. The order client's receive thread uses the same book directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/io/orderio.h"
#include "bind/support/records/corerecord.h"
#include "bind/support/records/record.h"
#include "core/order/abroad.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace abroad = varnex::order::abroad;
using abroad::AbroadOrderBook;

namespace {

constexpr const char* kModule = "varnex.trade.abroadorderio";

// ---- Send210 ---------------------------------------------------------------------

PyObject* g_orderio_class = nullptr;  // the order-message class, for the defaults that follow its constants
using Fields = RequestFields<g_orderio_class>;
FieldSpec f(const char* name, DefaultFactory d = Fields::empty) { return Fields::field(name, d); }

const RecordSpec kSend210{
    kModule,
    "Abroadorderio.Send210",
    "外期委託電文: 40 個欄位, 依序組成送出的電文與簽章原文",
    {f("exectype"), f("orderno"), f("productkind"), f("brokerid"), f("investoracno"), f("subact"), f("exchange"),
     f("symbol"), f("maturitymonthyear"), f("putorcall"), f("strikeprice"), f("side1"), f("symbol2"),
     f("maturitymonthyear2"), f("putorcall2"), f("strikeprice2"), f("side2"), f("bs"), f("ordertype"),
     f("price", Fields::zero), f("stopprice", Fields::zero), f("orderqty", Fields::zero), f("ordercondition"),
     f("opencloseflag"), f("ae"), f("odrsrc", Fields::odrsrc), f("odrmedia", Fields::odrmedia),
     f("order_src", Fields::order_src), f("infor_src", Fields::infor_src), f("device"), f("pricebase"), f("tradedate"),
     f("ip"), f("id", Fields::id), f("oridata"), f("signdata"), f("note"), f("op"), f("aeflag", Fields::aeflag),
     f("loginid")},
    RecordInit::Fields,
    false};

const OrderIoModule kModuleTable{
    "varnex.trade.abroadticks",
    "Abroadorderio",
    "外期委託電文邏輯: 委託序號、委託電文、回報與成交的委託狀態",
    &kSend210,
    "Response310",
    "Response311",
};

}  // namespace

NB_MODULE(abroadorderio, m) {
    def_order_io<AbroadOrderBook, abroad::Records>(m, kModuleTable, g_orderio_class, abroad::constants());

    m.def(
        "_mask_frame",
        [](nb::handle plain) { return to_bytes(abroad::masked_request_frame(bytes_arg(plain, "plain"))); },
        nb::arg("plain").none(),
        "A plain request frame with the signed text and the signature masked, for logs.");
}
