// Fixed-window call counter: at most `max_count` calls in each window of
// `window_ms` milliseconds. The window opens with the first call counted after
// the previous one ran out, and runs out for the first call made more than
// window_ms - 1 ms after it opened; refused calls do not move it. Spans are
// measured on the monotonic clock, so setting the wall clock never locks a
// caller out. Checks are serialised: several threads may share one limiter.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace varnex {

class Limiter {
public:
    // max_count 0: no limit (every check passes, nothing is counted or traced);
    // a negative max_count refuses every check.
    Limiter(std::int64_t max_count, std::int64_t window_ms) noexcept;

    struct Check {
        bool allowed = true;
        bool traced = false;                // false only for a limiter without a limit
        std::optional<double> elapsed_ms;   // nullopt: this call opened a window (traced as "0")
        std::int64_t count = 0;             // calls counted in the window, this one included
    };

    // Checks one call now and counts it when allowed.
    Check check();
    // The same at a given reading of the monotonic clock, in milliseconds.
    Check check_at(double now_ms);

    // The trace line of a check: "ms : <elapsed> count = <count>"; the elapsed
    // time is "0" when the call opened a window, otherwise the shortest decimal
    // that reads back as the same double, always with a point ("0.0", "250.5").
    static std::string trace_text(const Check& c);

    // Milliseconds on the monotonic clock.
    static double now_ms() noexcept;

    std::int64_t max_count() const noexcept { return max_count_; }
    std::int64_t window_ms() const noexcept { return window_ms_; }
    std::int64_t count() const;
    std::optional<double> start_ms() const;  // nullopt until the first counted call

private:
    const std::int64_t max_count_;
    const std::int64_t window_ms_;
    mutable std::mutex mutex_;
    std::int64_t count_ = 0;
    std::optional<double> start_ms_;
};

}  // namespace varnex
