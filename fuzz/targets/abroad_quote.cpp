// The foreign quote decoder: one frame from the foreign quote server, every
// item's fields (and its package's contract fields) read as its record reads
// them. A frame fails only by the decoder's own FrameError; every field views
// the frame's bytes, and a package's contract has its seven fields at least.
// The second header byte chooses the wanted kinds. A sink that cuts the
// items itself takes the real-time path that cuts the body at once; what it
// is handed, and how the frame fails, must be what the package-by-package
// path of a sink of field lists gets.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/abroaddecoder.h"
#include "sink.h"

using namespace varnex::quote;

namespace {

// What a sink is handed, in order.
struct Log {
    std::string text;
    void add(char what, Fields fields, int kind = -1) {
        text += what;
        text += std::to_string(kind);
        for (std::string_view f : fields) {
            text += std::to_string(f.size());
            text += ':';
            text += f;
        }
        text += ';';
    }
};

// The reference: field lists, cut package by package.
struct ListSink {
    std::uint32_t wanted;
    Log log;
    bool wants(abroad::Kind k) const { return (wanted >> (static_cast<unsigned>(k) % 32)) & 1; }
    void contract(Fields fields) { log.add('C', fields); }
    void item(abroad::Kind k, Fields fields) { log.add('I', fields, static_cast<int>(k)); }
    void answer_part(abroad::Kind k, Fields fields) { log.add('A', fields, static_cast<int>(k)); }
    void answer_end(abroad::Kind) {}
    void answer_end_all() { log.add('E', {}); }
};

struct RecordSink : CheckingSink<abroad::Kind> {
    Fields contract_fields{};
    Log log;

    // Every field a record reads, by its conversion: its own by position,
    // the contract's through the contract's order.
    void read(abroad::Kind k, Fields fields) {
        abroad::with_record(k, [&](auto t) {
            using R = typename decltype(t)::type;
            for_each_rule<R>([&](const auto& rule) {
                std::string_view f;
                if (rule.position >= 0) {
                    if (static_cast<std::size_t>(rule.position) >= fields.size()) return;
                    f = fields[static_cast<std::size_t>(rule.position)];
                } else if (is_contract(rule.position)) {
                    const std::size_t i = contract_index(rule.position);
                    FUZZ_CHECK(i < contract_fields.size());
                    f = contract_fields[i];
                } else {
                    return;
                }
                if (rule.conv == Conv::price) (void)price_of(f);
                if (rule.conv == Conv::count) (void)count_of(f);
            });
        });
    }

    void contract(Fields fields) {
        CheckingSink::contract(fields);
        contract_fields = fields;
        log.add('C', fields);
    }
    void item(abroad::Kind k, Fields fields) {
        CheckingSink::item(k, fields);
        read(k, fields);
        log.add('I', fields, static_cast<int>(k));
    }
    // The real-time path of a sink that cuts the contract and the items
    // itself.
    std::vector<std::string_view> contract_cut{};
    std::size_t contract_text(std::string_view text, char sep) {
        cut_checked(text, sep, contract_cut);
        if (contract_cut.size() >= abroad::kContractFields) contract(contract_cut);
        return contract_cut.size();
    }
    void item_text(abroad::Kind k, std::string_view text, char sep) {
        cut_checked(text, sep, cut);
        item(k, cut);
    }
    void answer_part(abroad::Kind k, Fields fields) {
        CheckingSink::answer_part(k, fields);
        read(k, fields);
        log.add('A', fields, static_cast<int>(k));
    }
    void answer_end_all() { log.add('E', {}); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RecordSink sink{{{reinterpret_cast<const char*>(data), size}, size > 1 ? data[1] : 0xFFu,
                     abroad::kContractFields}};
    std::vector<std::string_view> fields, contract;
    std::string failure = "-", reference_failure = "-";
    try {
        abroad::decode_frame({data, size}, sink, fields, contract);
    } catch (const stream::FrameError& e) {
        failure = e.what();
    }
    ListSink reference{sink.wanted, {}};
    try {
        abroad::decode_frame({data, size}, reference, fields, contract);
    } catch (const stream::FrameError& e) {
        reference_failure = e.what();
    }
    FUZZ_CHECK(failure == reference_failure);
    FUZZ_CHECK(sink.log.text == reference.log.text);
    return 0;
}
