// The foreign quote decoder: one frame from the foreign quote server. A frame
// fails only by the decoder's own FrameError; every field views the frame's
// bytes, and a package's contract has its seven fields at least. The second
// header byte chooses the wanted kinds.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/quote/abroaddecoder.h"
#include "sink.h"

using namespace varnex::quote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingSink<abroad::Kind> sink{{reinterpret_cast<const char*>(data), size}, size > 1 ? data[1] : 0xFFu,
                                    abroad::kContractFields};
    std::vector<std::string_view> fields, contract;
    try {
        abroad::decode_frame({data, size}, sink, fields, contract);
    } catch (const stream::FrameError&) {
    }
    return 0;
}
