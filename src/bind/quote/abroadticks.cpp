// varnex.quote.abroadticks: the foreign contract record, the foreign tick
// records, their result records and the chart-bar records of the foreign
// history.
#include <nanobind/nanobind.h>

#include "bind/quote/directrecord.h"
#include "core/quote/abroadlayout.h"

namespace nb = nanobind;
namespace q = varnex::quote;
using namespace varnex::bind;
using namespace varnex::bind::quote;

namespace {

constexpr const char* kModule = q::kAbroadticksModule;

// `FContract(exchage, symbol, ym, strike, cp, display_denominator,
// display_multiply)`: the values as given, none converted.
RecordSpec contract_spec() {
    RecordSpec spec = tick_spec<q::FContract>("外期商品合約", nullptr, nullptr);
    // The spec gets no init function (the nullptr above); this mode alone selects how the
    // constructor stores its arguments.
    spec.init = RecordInit::Fields;
    return spec;
}

// The constructor of these records is init_from_contract, which reads a contract object's
// attributes and a list of texts and fills every slot at once. from_messages below does not pass
// through it: it builds from bytes with direct_record, which may defer the fields.
template <class R>
RecordSpec tick_data_spec(const char* doc) {
    return tick_spec<R>(doc, init_from_contract<R>, "(contract, data)");
}

const RecordSpec kContractSpec = contract_spec();

// The position in this table is the record's index in kBuilders and g_tick_types too, so a new
// kind goes at the same place in both lists.
const RecordSpec kTickSpecs[] = {
    tick_data_spec<q::FTickDataTrade>("即時成交價量"),
    tick_data_spec<q::FTickDataBid>("即時最佳買進報價"),
    tick_data_spec<q::FTickDataOffer>("即時最佳賣出報價"),
    tick_data_spec<q::FTickDataImplied>("即時隱含買賣價量"),
    tick_data_spec<q::FTickDataHighLow>("即時最高最低價"),
    tick_data_spec<q::FTickDataOpenclose>("即時開收盤價"),
    tick_data_spec<q::FTickDataSettle>("即時結算價"),
};

using Builder = nb::object (*)(const TextFields&, PyObject**);
constexpr Builder kBuilders[] = {
    direct_record<q::FTickDataTrade, TextFields>,   direct_record<q::FTickDataBid, TextFields>,
    direct_record<q::FTickDataOffer, TextFields>,   direct_record<q::FTickDataImplied, TextFields>,
    direct_record<q::FTickDataHighLow, TextFields>, direct_record<q::FTickDataOpenclose, TextFields>,
    direct_record<q::FTickDataSettle, TextFields>,
};
// Stops the build when a kind is added to one table alone. It compares lengths, not order.
static_assert(std::size(kBuilders) == std::size(kTickSpecs));

const RecordSpec kOtherSpecs[] = {
    response_spec(kModule, "FTickDataTradeResponse", "成交價量查詢回覆物件"),
    response_spec(kModule, "FTickDataBidResponse", "最佳買價量查詢回覆物件"),
    response_spec(kModule, "FTickDataOfferResponse", "最佳賣價量查詢回覆物件"),
    response_spec(kModule, "FTickDataImpliedResponse", "隱含價量查詢回覆物件"),
    response_spec(kModule, "FTickDataHighLowResponse", "最高最低價查詢回覆物件"),
    response_spec(kModule, "FTickDataOpencloseResponse", "開收盤價查詢回覆物件"),
    response_spec(kModule, "FTickDataSettleResponse", "結算價查詢回覆物件"),
    bar_data_spec(kModule),
    bar_data_response_spec(kModule),
};

// Borrowed pointers, filled when the module is initialised and used only to compare identity.
PyObject* g_tick_types[std::size(kTickSpecs)];  // owned by the module

// The view points into the bytes object's own buffer, so it must not outlive that object.
std::string_view bytes_view(nb::handle b, const char* name) {
    require_bytes(b, name);
    return {PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr()))};
}

// Tick records of class `cls` from one contract item and item texts (both
// bytes, cut at 0x01), through the decoders' path. For tests and benchmarks.
nb::list from_messages(nb::handle cls, nb::handle contract, nb::handle items) {
    if (!PyList_CheckExact(items.ptr())) raise_arg_type_error("items", "list", items);
    Builder build = nullptr;
    // The match is by identity, so a subclass of a tick record is refused like any other class.
    for (size_t i = 0; i < std::size(kBuilders); ++i)
        if (cls.ptr() == g_tick_types[i]) build = kBuilders[i];
    if (!build) raise_arg_type_error("cls", "a foreign tick record class", cls);
    std::vector<std::string_view> head, fields;
    q::split_fields(bytes_view(contract, "contract"), '\x01', head);
    // Checked before the items are read: a short contract raises even when the list is empty.
    if (head.size() < q::kContractFields) throw q::MissingField(head.size(), head.size());
    nb::list out;
    for (nb::handle item : nb::borrow<nb::list>(items)) {
        q::split_fields(bytes_view(item, "items"), '\x01', fields);
        // No spare is passed, so each item gets a new record. An item that fails throws out of the
        // loop, and the records made before it are dropped with the list.
        out.append(build(TextFields{fields, head}, nullptr));
    }
    return out;
}

}  // namespace

NB_MODULE(abroadticks, m) {
    m.doc() = "外期行情物件";
    add_record_type(m, make_record_type(kContractSpec));
    for (size_t i = 0; i < std::size(kTickSpecs); ++i) {
        nb::object type = make_record_type(kTickSpecs[i]);
        // The local reference ends with this pass; the pointer stays valid through the one the
        // module holds.
        g_tick_types[i] = type.ptr();
        add_record_type(m, type);
    }
    for (const RecordSpec& spec : kOtherSpecs) add_record_type(m, make_record_type(spec));
    m.def("_from_messages", &from_messages, nb::arg("cls"), nb::arg("contract"), nb::arg("items"));
}
