// The receive thread's reader: its buffer, its reads and the frame cutter.
//
// Everything waiting on the socket (up to kChunk) is read behind the part of
// a frame left over from the last read (less than one largest frame) and cut
// into frames by the length field of their header: a frame is the 50-byte
// header, the body of the announced length and the END byte, which is not
// examined. Keep-alive frames and frames of an accepted head go into the
// batch, in stream order; others are passed over. Nothing resynchronises the
// stream: whatever starts the buffer is taken as a header.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/link/link.h"
#include "core/wire/frame.h"

namespace varnex::link {

class Reader final : public Refill {
public:
    static constexpr std::size_t kChunk = 256 * 1024;

    Reader(int fd, const std::bitset<256>& accept) : fd_(fd), accept_(accept), buf_(kChunk + wire::kMaxFrame) {
        batch_.reserve(1024);
    }

    // One read without waiting: > 0 bytes read (frames cut into the batch),
    // 0 the peer closed, -1 a failure (`error`), -2 nothing waits.
    ssize_t read() {
        batch_.clear();
        if (start_ == end_) {
            start_ = end_ = 0;
        } else if (buf_.size() - end_ < kChunk) {
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        const ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -2;
            error = errno;
            return -1;
        }
        if (n == 0) return 0;
        end_ += static_cast<std::size_t>(n);
        while (end_ - start_ >= wire::kMinFrame) {
            const std::uint8_t* p = buf_.data() + start_;
            const std::size_t raw = wire::kMinFrame + wire::body_len_unchecked(p);
            if (end_ - start_ < raw) break;
            if (wire::is_keepalive_head(p[0]))
                batch_.push_back({p, raw, true});
            else if (accept_.test(p[0]))
                batch_.push_back({p, raw, false});
            start_ += raw;
        }
        return n;
    }

    std::span<const Frame> batch() const noexcept { return batch_; }
    // Bytes read and not yet cut (the start of a frame still incomplete).
    std::size_t pending() const noexcept { return end_ - start_; }

    // For a handler: reads on while data waits, until a read gives frames.
    // The end of the connection is kept for the receive loop.
    std::span<const Frame> next() noexcept override {
        if (ended) return {};
        for (;;) {
            const ssize_t n = read();
            if (n > 0) {
                received = true;
                if (!batch_.empty()) return batch_;
                continue;
            }
            if (n != -2) ended = n;  // 0: closed, -1: failed
            return {};
        }
    }

    std::optional<ssize_t> ended;  // an end met by next()
    bool received = false;         // next() read data
    int error = 0;

private:
    const int fd_;
    const std::bitset<256>& accept_;
    std::vector<std::uint8_t> buf_;
    std::size_t start_ = 0, end_ = 0;
    std::vector<Frame> batch_;
};

}  // namespace varnex::link
