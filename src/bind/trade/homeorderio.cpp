// varnex.trade.homeorderio: Homeorderio, the message logic of domestic orders.
//
// A thin layer over order::home::HomeOrderBook: it reads the caller's request
// record, converts values, and hands back the core's records as Python
// objects. The order client's receive thread uses the same book directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>

#include <string>
#include <vector>

#include "bind/support/calls/args.h"
#include "bind/support/io/orderio.h"
#include "bind/support/records/corerecord.h"
#include "bind/support/records/record.h"
#include "core/order/home.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace order = varnex::order;
namespace home = varnex::order::home;
using home::HomeOrderBook;

namespace {

// Used both as the module of the Send200 record and, through the specs, in the type's full name,
// so it must equal the import path.
constexpr const char* kModule = "varnex.trade.homeorderio";

// ---- Send200 ---------------------------------------------------------------------

PyObject* g_orderio_class = nullptr;  // the order-message class, for the defaults that follow its constants
using Fields = RequestFields<g_orderio_class>;
// Shorthand for the table below: a field without its own default factory starts out empty.
FieldSpec f(const char* name, DefaultFactory d = Fields::empty) { return Fields::field(name, d); }

// The order of the 29 fields is part of the message format, so a field may not be moved or
// inserted for tidiness. Price and quantity default to zero, and the source, media, id and aeflag
// fields have factories of their own, which can follow the constants of the class held in
// g_orderio_class.
const RecordSpec kSend200{
    kModule,
    "Homeorderio.Send200",
    "委託電文: 29 個欄位, 依序組成送出的電文與簽章原文",
    {f("exectype"), f("orderno"), f("productkind"), f("brokerid"), f("investoracno"), f("subact"), f("productid"),
     f("bs"), f("ordertype"), f("price", Fields::zero), f("orderqty", Fields::zero), f("ordercondition"),
     f("opencloseflag"), f("ae"), f("odrsrc", Fields::odrsrc), f("odrmedia", Fields::odrmedia),
     f("order_src", Fields::order_src), f("infor_src", Fields::infor_src), f("device"), f("flowgroup"), f("tradedate"),
     f("ip"), f("id", Fields::id), f("oridata"), f("signdata"), f("note"), f("op"), f("aeflag", Fields::aeflag),
     f("loginid")},
    RecordInit::Fields,
    false};

// Request and reply kinds, status texts and codes, request defaults.
const std::pair<const char*, std::string_view> kConstants[] = {
    {"NEW_ORDER", home::NEW_ORDER},
    {"CANCEL_ORDER", home::CANCEL_ORDER},
    {"DELETE_ORDER", home::DELETE_ORDER},
    {"CHANGE_ORDER", home::CHANGE_ORDER},
    {"ERROR_REPLY", home::ERROR_REPLY},
    {"PART_MATCH", home::PART_MATCH},
    {"FULL_MATCH", home::FULL_MATCH},
    {"ORDERING", home::ORDERING},
    {"ORDERINGCANCEL", home::ORDERINGCANCEL},
    {"ORDERINGDEL", home::ORDERINGDEL},
    {"ORDERINGCHANGE", home::ORDERINGCHANGE},
    {"ORDERED", home::ORDERED},
    {"ORDEREDDEL", home::ORDEREDDEL},
    {"ORDEREDCANCEL", home::ORDEREDCANCEL},
    {"MATCHEDPART", home::MATCHEDPART},
    {"MATCHED", home::MATCHED},
    {"ORDEREDCHANGE", home::ORDEREDCHANGE},
    {"START", home::START},
    {"ORDERED_CODE", home::ORDERED_CODE},
    {"ORDEREDDEL_CODE", home::ORDEREDDEL_CODE},
    {"ORDEREDCANCEL_CODE", home::ORDEREDCANCEL_CODE},
    {"MATCHEDPART_CODE", home::MATCHEDPART_CODE},
    {"MATCHED_CODE", home::MATCHED_CODE},
    {"ORDEREDCHANGE_CODE", home::ORDEREDCHANGE_CODE},
    {"ODRSRC", home::ODRSRC},
    {"ODRMEDIA", home::ODRMEDIA},
    {"ORDER_SRC", home::ORDER_SRC},
    {"INFOR_SRC", home::INFOR_SRC},
};

// Ties the module to its records module, class name and request record, and names the two reply
// types.
const OrderIoModule kModuleTable{
    "varnex.trade.hometicks",
    "Homeorderio",
    "內期委託電文邏輯: 委託序號、委託電文、回報與成交的委託狀態",
    &kSend200,
    "Response300",
    "Response301",
};

}  // namespace

NB_MODULE(homeorderio, m) {
    // The book and the records must belong to the same market. g_orderio_class goes in here
    // because the Send200 defaults depend on it; until the module is set up it is null.
    def_order_io<HomeOrderBook, home::Records>(m, kModuleTable, g_orderio_class, kConstants);

    // Lets Python callers run the core's body splitting on its own, without an order book.
    m.def(
        "_split_body",
        [](nb::handle body) {
            // The result is held in a named variable because the loop and the return value both
            // read from it.
            home::BodyFields out = home::split_body(bytes_arg(body, "body"));
            nb::list fields;
            // The fields keep the order they have in the body, so a caller can address them by
            // position.
            for (const std::string& s : out.fields) fields.append(py_text(s));
            // The count travels with the fields so that a caller can tell a clean decoding, 0,
            // from one that lost bytes.
            return nb::make_tuple(fields, out.replaced);
        },
        nb::arg("body").none(),
        "Splits a reply or fill body at 0x01 and decodes it from CP950: (fields, bytes replaced by U+FFFD).");
    // Both helpers mark their argument with none(), so that None reaches the lambda and bytes_arg
    // instead of being turned away by nanobind beforehand.
    m.def(
        "_mask_frame", [](nb::handle plain) { return to_bytes(home::masked_request_frame(bytes_arg(plain, "plain"))); },
        nb::arg("plain").none(),
        "A plain request frame with the signing id, signed text and signature masked, for logs.");
}
