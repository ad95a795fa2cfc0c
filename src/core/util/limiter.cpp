/*
 * Counts calls per fixed window behind one mutex. check() reads the monotonic clock and hands over
 * to check_at(), which first retires an expired window, then opens a new one if nothing is
 * counted, and only then decides. trace_text() turns the resulting Check into text without
 * touching the limiter.
 */
#include "core/util/limiter.h"

#include <charconv>
#include <chrono>

namespace varnex {

Limiter::Limiter(std::int64_t max_count, std::int64_t window_ms) noexcept
    : max_count_(max_count), window_ms_(window_ms) {}

double Limiter::now_ms() noexcept {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Limiter::Check Limiter::check() { return max_count_ == 0 ? Check{} : check_at(now_ms()); }

Limiter::Check Limiter::check_at(double now) {
    Check c;
    if (max_count_ == 0) return c;
    c.traced = true;
    std::lock_guard lock(mutex_);
    if (!start_ms_) start_ms_ = now;
    c.elapsed_ms = now - *start_ms_;
    // With window_ms 1000, a call at 999 ms still belongs to the window and one at 999.5 ms does
    // not.
    if (*c.elapsed_ms > static_cast<double>(window_ms_) - 1) {  // the window ran out
        count_ = 0;
        start_ms_ = now;
        c.elapsed_ms.reset();
    }
    if (count_ == 0) {  // this call opens a window
        start_ms_ = now;
        c.elapsed_ms.reset();
    }
    // With a limit of 2, three calls in one window report counts 1, 2 and 2, the last refused.
    c.allowed = count_ < max_count_;
    if (c.allowed) ++count_;
    c.count = count_;
    return c;
}

std::string Limiter::trace_text(const Check& c) {
    std::string out = "ms : ";
    if (!c.elapsed_ms) {
        out += '0';
    } else {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, *c.elapsed_ms, std::chars_format::fixed);
        std::string_view v(buf, static_cast<std::size_t>(r.ptr - buf));
        out += v;
        if (v.find_first_of(".na") == std::string_view::npos) out += ".0";  // a point, unless inf/nan
    }
    out += " count = ";
    out += std::to_string(c.count);
    return out;
}

std::int64_t Limiter::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::optional<double> Limiter::start_ms() const {
    std::lock_guard lock(mutex_);
    return start_ms_;
}

}  // namespace varnex
