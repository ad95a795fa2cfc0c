// A bounded FIFO queue that one thread fills and others take from with a
// deadline, and a gate that lets one holder at a time through.
//
// The queue holds at most its capacity: a put that finds it full drops the
// oldest item to make room, so a taker always finds the newest ones, and
// hands the dropped item back to the caller.
//
// The queue's lock is held only while items are moved in or out, never while
// an item is made or destroyed, so it can carry handles whose release needs
// another lock (such as the interpreter's). interrupt() wakes every waiting
// taker at once (their take reports Interrupted), for an owner that closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace varnex::util {

using SteadyClock = std::chrono::steady_clock;

// The items a queue holds at most unless it is given another capacity.
inline constexpr std::size_t kQueueCapacity = 64;

template <class T>
class WaitQueue {
public:
    enum class Taken { Item, Timeout, Interrupted };

    explicit WaitQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {
        if (capacity == 0) throw std::invalid_argument("a wait queue holds at least one item");
    }

    // Adds `item` at the end. When the queue was full, its oldest item is
    // taken out to make room and returned: the caller destroys it, outside
    // the queue's lock.
    [[nodiscard]] std::optional<T> put(T item) {
        std::optional<T> dropped;
        {
            std::lock_guard lk(mu_);
            if (items_.size() >= capacity_) {
                dropped.emplace(std::move(items_.front()));
                items_.pop_front();
            }
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
        return dropped;
    }

    // Takes the first item, waiting until `deadline` at most.
    Taken take(T& out, SteadyClock::time_point deadline) {
        std::unique_lock lk(mu_);
        const std::uint64_t epoch = epoch_;
        for (;;) {
            if (epoch_ != epoch) return Taken::Interrupted;
            if (!items_.empty()) {
                out = std::move(items_.front());
                items_.pop_front();
                return Taken::Item;
            }
            if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && items_.empty() && epoch_ == epoch)
                return Taken::Timeout;
        }
    }

    // Takes the first item when there is one.
    std::optional<T> try_take() {
        std::lock_guard lk(mu_);
        if (items_.empty()) return std::nullopt;
        std::optional<T> out(std::move(items_.front()));
        items_.pop_front();
        return out;
    }

    // Every item, in order, leaving the queue empty.
    std::deque<T> drain() {
        std::deque<T> out;
        std::lock_guard lk(mu_);
        out.swap(items_);
        return out;
    }

    // Wakes every take() waiting now; they return Interrupted.
    void interrupt() {
        {
            std::lock_guard lk(mu_);
            ++epoch_;
        }
        cv_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lk(mu_);
        return items_.size();
    }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
    std::uint64_t epoch_ = 0;
};

// One holder at a time. enter() waits until `deadline` at most; the holder
// calls leave(). Nothing is locked while it is held.
class Gate {
public:
    bool enter(SteadyClock::time_point deadline) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_until(lk, deadline, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void leave() {
        {
            std::lock_guard lk(mu_);
            held_ = false;
        }
        cv_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};

}  // namespace varnex::util
