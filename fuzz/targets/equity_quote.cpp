// The stock quote decoder: one frame from the stock quote server, its body
// CP950. A frame fails only by the decoder's own FrameError; every field
// views the decoded text. The second header byte chooses the wanted kinds.
#include <cstdint>
#include <string_view>

#include "core/quote/equitygrammar.h"
#include "core/util/utf8.h"
#include "sink.h"

using namespace varnex::quote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    equity::Scratch scratch;
    CheckingSink<equity::Kind> sink{{}, size > 1 ? data[1] : 0xFFu};
    try {
        const std::string_view text = equity::body_text({data, size}, scratch);
        FUZZ_CHECK(varnex::utf8::valid(text));
        sink.text = scratch.text;
        equity::decode_frame({data, size}, sink, scratch);
    } catch (const equity::FrameError&) {
    }
    return 0;
}
