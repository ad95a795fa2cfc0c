// The stock quote decoder: one frame from the stock quote server, its body
// CP950. A frame fails only by the decoder's own FrameError; every field
// views the body and is whole CP950 characters (a part or a field never ends
// inside a double-byte character), and the body as the decoder checks it is
// what the strict decoder accepts. The second header byte chooses the wanted
// kinds.
#include <cstdint>
#include <string_view>

#include "core/quote/equitygrammar.h"
#include "core/util/cp950.h"
#include "core/util/utf8.h"
#include "sink.h"

using namespace varnex::quote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    equity::Scratch scratch;
    CheckingSink<equity::Kind> sink{{}, size > 1 ? data[1] : 0xFFu};
    try {
        const std::string_view text = equity::body_text({data, size}, scratch.text);
        FUZZ_CHECK(varnex::utf8::valid(text));
    } catch (const equity::FrameError&) {
        bool refused = false;
        try {
            equity::body_bytes({data, size});
        } catch (const equity::FrameError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        return 0;
    }
    sink.text = equity::body_bytes({data, size});
    sink.whole = [](std::string_view field) { return !varnex::cp950::check_strict(field); };
    try {
        equity::decode_frame({data, size}, sink, scratch);
    } catch (const equity::FrameError&) {
        FUZZ_CHECK(false);  // the body was checked above: nothing else fails the frame
    }
    return 0;
}
