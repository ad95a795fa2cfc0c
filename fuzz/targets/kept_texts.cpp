// The texts a lazy quote record keeps (q::KeptTexts) and the field sources
// of the record builders, without the interpreter: an item cut and kept in
// one pass (cut, with a package's contract or without), or kept from its
// fields (keep, from views of one text and from separate copies), must read
// back as split_fields cuts it, field by field and count by count, with a
// true ASCII flag. Then, for every record kind of the three streams, the
// plan a lazy record is filled by (which fields wait, where a short message
// or a bad number fails) must be the same from the message's views as from
// the kept texts, and the same by the unchecked reads of a whole message and
// its one-pass book check (q::number_run, plain_run) as by the checked reads
// field by field; a run that passes the one-pass check holds only fields
// that wait.
//
// Input: a set-up byte (bit 0: CP950 texts, bits 1-2: the separator, bit 3:
// a contract in front), with a contract a byte that gives its length, then
// the contract's text and the item's text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "check.h"
#include "core/quote/abroadkinds.h"
#include "core/quote/abroadlayout.h"
#include "core/quote/equitylayout.h"
#include "core/quote/fieldcut.h"
#include "core/quote/fieldplan.h"
#include "core/quote/homelayout.h"
#include "core/quote/itemtexts.h"
#include "core/quote/ticks.h"

using namespace varnex::quote;

namespace {

// Storage a record would own.
struct Room {
    void* data = nullptr;
    std::size_t capacity = 0;
    Room() = default;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room() { std::free(data); }
    const KeptTexts& kept() const { return *static_cast<const KeptTexts*>(data); }
};

using Kinds = std::tuple<DTickDataTrade, DTickDataHighLow, DTickDataBeforeTrade, DTickDataOpen, DIndexData,
                         DTickDataBidOffer, DTickDataBeforeBidOffer, DTickDataSettle, BaseData, OTCBaseData,
                         TickData, TickDataOpenClose, IndexData>;

// How a lazy record of kind R would be filled from `src`: the fields that
// wait, the texts read, and the failure (MissingField or BadNumber) with
// the field it came at.
struct Plan {
    std::uint64_t waits = 0;
    std::vector<std::string_view> texts;  // (read before the storage changes)
    char fault = 0;  // 'm' missing, 'b' bad number
    std::size_t at = 0;
    bool operator==(const Plan&) const = default;
};

template <class R, std::size_t I, bool Checked, class Source>
void plan_field(const Source& src, bool ascii, std::uint64_t skip, Plan& p) {
    constexpr auto& rule = std::get<I>(RecordLayout<R>::fields);
    constexpr std::uint64_t bit = std::uint64_t{1} << I;
    p.at = I;
    std::string_view s;
    if (!rule_text<R, I, Checked>(src, s)) return;
    p.texts[I] = s;
    if (skip & bit) {
        // Passed the one-pass check: it must wait on its own too.
        try {
            FUZZ_CHECK((can_wait_validated<Source::kCodec, Source::kPadded>(rule, s, ascii)));
        } catch (const BadNumber&) {
            FUZZ_CHECK(false);  // a field of a passed run fails
        }
        return;
    }
    if (can_wait_validated<Source::kCodec, Source::kPadded>(rule, s, ascii)) p.waits |= bit;
}

template <class R, bool Checked, class Source>
Plan plan(const Source& src, bool ascii) {
    constexpr std::size_t N = field_count<R>;
    Plan p;
    p.texts.resize(N);
    std::uint64_t skip = 0;
    if constexpr (!Checked) {
        constexpr NumberRun run = number_run<R>();
        if constexpr (run.count != 0 && RunSource<Source>) {
            if (src.template plain_run<run.count, run.reals>(static_cast<std::size_t>(run.position)))
                skip = run.bits();
        }
    }
    try {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (plan_field<R, I, Checked>(src, ascii, skip, p), ...);
        }(std::make_index_sequence<N>{});
        p.waits |= skip;
        p.at = 0;
    } catch (const MissingField&) {
        p.fault = 'm';
    } catch (const BadNumber&) {
        p.fault = 'b';
    }
    if (p.fault) p.waits = 0;  // (what waited before a failure is never seen)
    return p;
}

// Whether `src` holds every position and contract field R reads.
template <class R, class Source>
bool whole(const Source& src) {
    return static_cast<long long>(src.size()) > last_position<R>() &&
           static_cast<long long>(src.contract_size()) > last_contract_index<R>();
}

template <class R, TextCodec Codec>
void check_kind(const TextItem<Codec>& views, const KeptItem<Codec>& kept, bool ascii) {
    // A record without contract fields never gets a contract.
    if (last_contract_index<R>() < 0 && views.contract_size() != 0) return;
    const Plan from_views = plan<R, true>(views, false);
    const Plan from_kept = plan<R, true>(kept, ascii);
    FUZZ_CHECK(from_views == from_kept);
    FUZZ_CHECK(whole<R>(views) == whole<R>(kept));
    if (whole<R>(kept)) {
        FUZZ_CHECK(from_views.fault != 'm');
        FUZZ_CHECK((plan<R, false>(views, false) == from_views));
        FUZZ_CHECK((plan<R, false>(kept, ascii) == from_kept));
    }
}

// `kept` reads back as `fields` (and `contract`).
template <TextCodec Codec>
void check_reads(const KeptItem<Codec>& kept, Fields fields, Fields contract) {
    const TextItem<Codec> views{fields, contract};
    FUZZ_CHECK(kept.size() == fields.size());
    FUZZ_CHECK(kept.contract_size() == contract.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        FUZZ_CHECK(kept.field(k) == fields[k]);
        FUZZ_CHECK(kept.template field_unchecked<true>(k) == fields[k]);
        if (contract.empty()) FUZZ_CHECK(kept.template field_unchecked<false>(k) == fields[k]);
        FUZZ_CHECK(kept.count(k) == views.count(k));
    }
    for (std::size_t j = 0; j < contract.size(); ++j) {
        FUZZ_CHECK(kept.contract_field(j) == contract[j]);
        FUZZ_CHECK(kept.contract_unchecked(j) == contract[j]);
    }
    bool missing = false;
    try {
        (void)kept.field(fields.size());
    } catch (const MissingField& e) {
        missing = e.position() == fields.size();
    }
    FUZZ_CHECK(missing);
}

template <TextCodec Codec>
void run(std::string_view text, char sep, const std::string_view* contract_text) {
    std::vector<std::string_view> fields, contract;
    split_fields(text, sep, fields);
    if (contract_text) split_fields(*contract_text, sep, contract);
    const bool all_ascii = is_ascii(text) && (!contract_text || is_ascii(*contract_text));

    // Cut in one pass, the contract cut once beforehand as the decoders cut it.
    Room room;
    PlaceRoom<64> contract_ends;
    KeptTexts::Contract c{};
    if (contract_text) {
        std::uint32_t* ends = contract_ends.for_text(*contract_text);
        const CutPlaces places = cut_places(*contract_text, sep, ends);
        FUZZ_CHECK(places.count == contract.size());
        FUZZ_CHECK(places.ascii == is_ascii(*contract_text));
        c = KeptTexts::Contract{*contract_text, ends, places.count, places.ascii};
        std::vector<std::string_view> again;
        c.fields(again);
        FUZZ_CHECK(again == contract);
    }
    const bool ascii = KeptTexts::cut(room, text, sep, contract_text ? &c : nullptr);
    FUZZ_CHECK(ascii == all_ascii);
    const KeptItem<Codec> kept{&room.kept(), sep};
    check_reads(kept, fields, contract);
    const TextItem<Codec> views{fields, contract};
    std::apply([&](auto... r) { (check_kind<decltype(r), Codec>(views, kept, ascii), ...); }, Kinds{});
    std::apply([&](auto... r) { (check_kind<decltype(r), Codec>(views, kept, ascii), ...); }, abroad::Records{});

    // Kept from the fields: views of one text (one copy), then separate
    // copies (field by field), into the same storage.
    FUZZ_CHECK(views.keep_in(room, false) == all_ascii);
    const KeptItem<Codec> kept_joined{&room.kept(), sep};  // (the storage may have moved)
    check_reads(kept_joined, fields, contract);
    std::vector<std::string> copies(fields.begin(), fields.end()), contract_copies(contract.begin(), contract.end());
    std::vector<std::string_view> apart(copies.begin(), copies.end());
    std::vector<std::string_view> contract_apart(contract_copies.begin(), contract_copies.end());
    const std::string_view bytes = KeptTexts::keep(room, apart, contract_apart);
    const KeptItem<Codec> kept_apart{&room.kept(), sep};
    check_reads(kept_apart, fields, contract);
    FUZZ_CHECK(is_ascii(bytes) == all_ascii);
    // (the texts lie one byte apart, the groups too)
    std::size_t total = 0;
    for (std::string_view f : fields) total += f.size() + 1;
    for (std::string_view f : contract) total += f.size() + 1;
    FUZZ_CHECK(bytes.size() + 1 == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t setup = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr char kSeps[] = {'\x01', '@', ',', ' '};
    const char sep = kSeps[(setup >> 1) & 3];
    std::string_view contract_text;
    const bool with_contract = (setup & 8) != 0 && !rest.empty();
    if (with_contract) {
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
        contract_text = rest.substr(1, n);
        rest = rest.substr(1 + n);
    }
    const std::string_view* contract = with_contract ? &contract_text : nullptr;
    if (setup & 1)
        run<TextCodec::cp950>(rest, sep, contract);
    else
        run<TextCodec::utf8>(rest, sep, contract);
    return 0;
}
