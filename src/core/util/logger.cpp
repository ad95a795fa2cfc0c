#include "core/util/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace varnex::util {

namespace {

int open_append(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of `data`; gives up silently on an error (a full disk must not
// stop the program that logs).
void write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void format_log_line(std::string& out, std::chrono::system_clock::time_point when, std::string_view text) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    const auto secs = floor<seconds>(since_epoch);
    const auto micros = static_cast<int>(duration_cast<microseconds>(since_epoch - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.count());
    // "YYYY-MM-DD HH:MM:SS" of the last second stamped on this thread: a
    // writer's batch mostly shares its second.
    struct Second {
        std::time_t t = 0;
        int n = -1;  // length of `text`; -1: none kept
        char text[40];
    };
    thread_local Second last;
    if (last.n < 0 || last.t != t) {
        std::tm local{};
        localtime_r(&t, &local);
        last.n = std::snprintf(last.text, sizeof last.text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (last.n < 0 || static_cast<std::size_t>(last.n) >= sizeof last.text) last.n = 0;
        last.t = t;
    }
    char frac[9] = {'.', '0', '0', '0', '0', '0', '0', ' '};  // ".ffffff " (micros in 0..999999)
    for (int i = 6, v = micros; i >= 1; --i, v /= 10) frac[i] = static_cast<char>('0' + v % 10);
    out.append(last.text, static_cast<std::size_t>(last.n));
    out.append(frac, 8);
    out.append(text);
    out.push_back('\n');
}

Logger::Logger(const std::string& directory, const std::string& file_name) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) throw std::system_error(ec, "cannot create the log directory " + directory);
    path_ = (std::filesystem::path(directory) / file_name).string();
    fd_ = open_append(path_);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open the log file " + path_);
    try {
        writer_ = std::thread([this] { run(); });
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

Logger::~Logger() { close(); }

void Logger::log(std::string_view text) noexcept {
    try {
        push(Entry{std::chrono::system_clock::now(), std::string(text), {}, nullptr});
    } catch (...) {
        // Out of memory: the entry is dropped.
    }
}

void Logger::log(std::string head, std::string data, Formatter format) noexcept {
    push(Entry{std::chrono::system_clock::now(), std::move(head), std::move(data), format});
}

std::string Logger::Entry::line() const {
    if (!format) return text;
    std::string out = text;
    format(out, data);
    return out;
}

void Logger::push(Entry entry) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                // Only an idle writer needs waking; a busy one takes this entry with its next batch.
                const bool wake = idle_;
                queue_.push_back(std::move(entry));
                idle_ = false;
                if (wake) wake_.notify_one();
                return;
            }
        }
        write_direct(entry);
    } catch (...) {
        // Out of memory: the entry is dropped.
    }
}

void Logger::write_direct(const Entry& entry) noexcept {
    try {
        std::string line;
        format_log_line(line, entry.when, entry.line());
        const int fd = open_append(path_);
        if (fd < 0) return;
        write_all(fd, line);
        ::close(fd);
    } catch (...) {
    }
}

void Logger::run() {
    std::deque<Entry> batch;
    std::string buffer;
    while (true) {
        bool stop;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty() && !stopping_) {
                idle_ = true;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                // Woken by a first line: let the lines that follow it on a busy
                // path gather for a moment, so a burst costs one wake-up and one write.
                if (!stopping_) wake_.wait_for(lock, kGather, [this] { return stopping_; });
            }
            batch.swap(queue_);
            stop = stopping_;
        }
        buffer.clear();
        try {
            for (const auto& e : batch) format_log_line(buffer, e.when, e.format ? std::string_view(e.line()) : e.text);
        } catch (...) {
            // Out of memory: write what was formatted.
        }
        write_all(fd_, buffer);
        batch.clear();
        if (stop) {
            // log() writes directly once stopping_ is set, so nothing more
            // reaches the queue after this last batch.
            return;
        }
    }
}

void Logger::close() noexcept {
    std::lock_guard closing(close_mutex_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) {
        try {
            writer_.join();
        } catch (...) {
        }
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace varnex::util
