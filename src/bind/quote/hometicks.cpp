// varnex.quote.hometicks: the domestic quote records, their result records
// and the chart-bar records of the domestic history.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string_view.h>

#include "bind/quote/directrecord.h"
#include "core/quote/homelayout.h"

namespace nb = nanobind;
namespace q = varnex::quote;
using namespace varnex::bind;
using namespace varnex::bind::quote;

namespace {

constexpr const char* kModule = q::kHometicksModule;

// R alone decides both the spec and the list initializer bound into it, so the two cannot name
// different record kinds.
template <class R>
RecordSpec data_spec(const char* doc) {
    return tick_spec<R>(doc, init_from_list<R>, "(data)");
}

// Data records first, in declaration order; the fast builders in the same order.
const RecordSpec kDataSpecs[] = {
    data_spec<q::DTickDataTrade>("成交價揭示"),
    data_spec<q::DTickDataHighLow>("最高最低價揭示"),
    data_spec<q::DTickDataBeforeTrade>("盤前揭示成交價揭示"),
    data_spec<q::DIndexData>("現貨價"),
    data_spec<q::DTickDataBidOffer>("委託簿揭示"),
    data_spec<q::DTickDataBeforeBidOffer>("盤前委託簿揭示"),
    data_spec<q::DTickDataOpen>("開盤價揭示"),
    data_spec<q::DTickDataSettle>("收盤行情資料訊息含結算價及未平倉合約數"),
};

using Builder = nb::object (*)(q::Fields, TextCache*, PyObject**);
// Entry i must build the kind that entry i of kDataSpecs describes, because from_messages goes
// from a type's index straight to its builder.
constexpr Builder kBuilders[] = {
    direct_record<q::DTickDataTrade>,    direct_record<q::DTickDataHighLow>,
    direct_record<q::DTickDataBeforeTrade>, direct_record<q::DIndexData>,
    direct_record<q::DTickDataBidOffer>, direct_record<q::DTickDataBeforeBidOffer>,
    direct_record<q::DTickDataOpen>,     direct_record<q::DTickDataSettle>,
};
// Only the lengths are compared here; two swapped entries still compile, so a new kind has to go
// in at the same place in both tables.
static_assert(std::size(kBuilders) == std::size(kDataSpecs));

const RecordSpec kOtherSpecs[] = {
    response_spec(kModule, "DTickDataSettleResponse", "收盤行情資料訊息含結算價及未平倉合約數回覆物件"),
    response_spec(kModule, "DTickDataTradeResponse", "成交價量查詢回覆物件"),
    response_spec(kModule, "DTickDataBeforeTradeResponse", "試撮成交價量查詢回覆物件"),
    response_spec(kModule, "DTickDataHighLowResponse", "最高最低價查詢回覆物件"),
    response_spec(kModule, "DTickDataOpenResponse", "開盤價查詢回覆物件"),
    response_spec(kModule, "DIndexDataResponse", "現貨價格查詢回覆物件"),
    response_spec(kModule, "DTickDataBidOfferResponse", "最佳買賣價查詢回覆物件"),
    response_spec(kModule, "DTickDataBeforeBidOfferResponse", "試撮最佳買賣價查詢回覆物件"),
    bar_data_spec(kModule),
    bar_data_response_spec(kModule),
};

// Filled at module init under the indexes of kDataSpecs, and compared by address in from_messages.
PyObject* g_data_types[std::size(kDataSpecs)];  // owned by the module

// Records of class `cls` from message details (the bytes after the kind, cut
// at "@"), through the decoders' path. For tests and benchmarks.
nb::list from_messages(nb::handle cls, nb::handle details) {
    if (!PyList_CheckExact(details.ptr())) raise_arg_type_error("details", "list", details);
    Builder build = nullptr;
    // Matching is by identity, so a subclass of a record type finds no builder, nor does a
    // response or bar type.
    for (size_t i = 0; i < std::size(kBuilders); ++i)
        if (cls.ptr() == g_data_types[i]) build = kBuilders[i];
    if (!build) raise_arg_type_error("cls", "a domestic quote record class", cls);
    nb::list out;
    std::vector<std::string_view> fields;
    for (nb::handle item : nb::borrow<nb::list>(details)) {
        // Must come before the PyBytes macros below, which do not check the object's type.
        require_bytes(item, "details");
        // The length comes from the bytes object, so a zero byte inside a detail does not end it.
        std::string_view detail(PyBytes_AS_STRING(item.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(item.ptr())));
        q::split_fields(detail, '@', fields);
        // Without a text cache or a spare slot, no earlier record is offered for refilling.
        out.append(build(fields, nullptr, nullptr));
    }
    return out;
}

}  // namespace

NB_MODULE(hometicks, m) {
    m.doc() = "內期行情物件";
    for (size_t i = 0; i < std::size(kDataSpecs); ++i) {
        nb::object type = make_record_type(kDataSpecs[i]);
        // Stores the address without taking a reference; adding the type to the module is what
        // keeps it alive once `type` goes out of scope.
        g_data_types[i] = type.ptr();
        add_record_type(m, type);
    }
    for (const RecordSpec& spec : kOtherSpecs) add_record_type(m, make_record_type(spec));
    m.def("_from_messages", &from_messages, nb::arg("cls"), nb::arg("details"));
}
