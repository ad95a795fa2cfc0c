// The link's frame cutter over a real socket pair: the input is the server's
// byte stream (after one set-up byte), written in pieces of varying size,
// each read as the receive thread reads it. Every frame handed on must be
// exactly what a plain walk of the whole stream cuts, in the same order, and
// the bytes left uncut must be the incomplete tail.
//
// Set-up byte: which heads count as accepted (heads whose value equals it
// modulo 5, besides 0x23), and the seed of the piece sizes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "core/link/reader.h"

using namespace varnex;

namespace {

struct Cut {
    std::string bytes;
    bool keepalive;
    bool operator==(const Cut&) const = default;
};

std::vector<Cut> reference(const std::string& stream, const std::bitset<256>& accept, std::size_t& rest) {
    std::vector<Cut> out;
    std::size_t at = 0;
    while (stream.size() - at >= wire::kMinFrame) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(stream.data() + at);
        const std::size_t raw = wire::kMinFrame + ((std::size_t{p[48]} << 8) | p[49]);
        if (stream.size() - at < raw) break;
        const bool keepalive = p[0] == 0x13 || p[0] == 0xA3;
        if (keepalive || accept.test(p[0])) out.push_back({stream.substr(at, raw), keepalive});
        at += raw;
    }
    rest = stream.size() - at;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t setup = data[0];
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::bitset<256> accept;
    for (unsigned h = 0; h < 256; ++h)
        if (h % 5 == setup % 5) accept.set(h);
    accept.set(0x23);

    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);

    std::vector<Cut> got;
    {
        link::Reader reader(fds[1], accept);
        auto drain = [&] {
            for (;;) {
                const ssize_t n = reader.read();
                if (n == -2) return;
                FUZZ_CHECK(n > 0);
                for (const link::Frame& f : reader.batch()) {
                    FUZZ_CHECK(f.size >= wire::kMinFrame);
                    FUZZ_CHECK(f.size == wire::kMinFrame + wire::body_len_unchecked(f.data));
                    got.push_back({std::string(reinterpret_cast<const char*>(f.data), f.size), f.keepalive});
                }
            }
        };
        std::uint32_t rng = setup * 2654435761u + 1;
        std::size_t at = 0;
        while (at < stream.size()) {
            rng = rng * 1103515245u + 12345u;
            std::size_t piece = 1 + (rng >> 8) % 300;
            if ((rng & 0xF) == 0) piece = 70000;  // now and then everything at once
            piece = std::min(piece, stream.size() - at);
            const ssize_t w = ::send(fds[0], stream.data() + at, piece, MSG_NOSIGNAL);
            if (w > 0) at += static_cast<std::size_t>(w);
            drain();
        }
        drain();
        std::size_t rest = 0;
        const std::vector<Cut> want = reference(stream, accept, rest);
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(reader.pending() == rest);
        ::close(fds[0]);
        FUZZ_CHECK(reader.read() == 0);  // the peer's close is seen
    }
    ::close(fds[1]);
    return 0;
}
