/*
 * Builds request numbers from a begin-sequence and a counter, keeping the highest serial of each
 * replaced begin-sequence in used_.
 */
#include "core/order/sequence.h"

#include <charconv>

#include "core/order/textops.h"

namespace varnex::order {

void SeqCounter::set_begin(std::string_view seq) {
    const std::string_view s = strip(seq);
    if (s.empty()) return;
    std::lock_guard g(m_);
    if (s == begin_) return;  // the same session's numbers go on
    // At 0 no number was handed out, so there is nothing to remember.
    if (serial_ != 0) {
        std::int64_t& used = used_[begin_];
        if (serial_ > used) used = serial_;
    }
    begin_.assign(s);
    const auto it = used_.find(begin_);
    // If 7 was the last serial behind this begin-sequence, next() goes on with 8.
    serial_ = it == used_.end() ? 0 : it->second;
}

std::string SeqCounter::next() {
    std::lock_guard g(m_);
    return number(begin_, ++serial_);
}

std::string SeqCounter::number(std::string_view begin, std::int64_t serial) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, serial);
    const std::size_t n = static_cast<std::size_t>(r.ptr - digits);
    std::string out(begin);
    // Pads but never cuts: 12 becomes "0012", 12345 stays whole.
    if (n < 4) out.append(4 - n, '0');
    out.append(digits, n);
    return out;
}

std::string SeqCounter::begin() const {
    std::lock_guard g(m_);
    return begin_;
}

std::int64_t SeqCounter::serial() const {
    std::lock_guard g(m_);
    return serial_;
}

}  // namespace varnex::order
