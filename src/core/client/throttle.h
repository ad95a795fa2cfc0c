// The report throttle of a client's link events (every client on a server link).
//
// A stamp (the moment of the first disconnect event ever, then of every
// "disconnected" report) and a flag (an outage has been reported since the
// last connect). A failure or disconnect event is reported only when more
// than `interval` seconds have passed since the stamp and nothing has been
// reported since the last connect; a stamp never set counts as long ago.
//
// The stamp is shown as wall-clock seconds since the epoch (0: never set),
// but elapsed time is measured on the monotonic clock, so a change of the
// system clock neither silences nor floods the reports. Safe from any thread.
#pragma once

#include <chrono>
#include <mutex>

namespace varnex::client {

class DisconnectThrottle {
public:
    // The error handler's test (it changes nothing).
    bool error_reportable(double interval) const {
        std::lock_guard lk(mu_);
        return !reported_ && elapsed_locked() > interval;
    }

    // The disconnect handler: stamps the first disconnect event ever, then
    // tells whether to report "disconnected"; a report stamps again and sets
    // the flag.
    bool disconnected(double interval) {
        std::lock_guard lk(mu_);
        if (wall_ == 0) stamp_locked();
        if (elapsed_locked() > interval && !reported_) {
            stamp_locked();
            reported_ = true;
            return true;
        }
        return false;
    }

    // A connect succeeded.
    void connected() {
        std::lock_guard lk(mu_);
        reported_ = false;
    }

    double last_seconds() const {
        std::lock_guard lk(mu_);
        return wall_;
    }
    void set_last_seconds(double wall) {
        std::lock_guard lk(mu_);
        wall_ = wall;
        if (wall != 0) {
            const double ago = now_wall() - wall;
            mono_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ago));
        }
    }
    bool reported() const {
        std::lock_guard lk(mu_);
        return reported_;
    }
    void set_reported(bool v) {
        std::lock_guard lk(mu_);
        reported_ = v;
    }

private:
    using Clock = std::chrono::steady_clock;

    static double now_wall() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    double elapsed_locked() const {
        if (wall_ == 0) return now_wall();  // as the time since the epoch: long ago
        return std::chrono::duration<double>(Clock::now() - mono_).count();
    }
    void stamp_locked() {
        wall_ = now_wall();
        mono_ = Clock::now();
    }

    mutable std::mutex mu_;
    double wall_ = 0;
    Clock::time_point mono_{};
    bool reported_ = false;
};

}  // namespace varnex::client
