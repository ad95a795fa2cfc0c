// Plain-text log files written by a background thread.
//
// One Logger appends to one file. log() only stamps the entry with the local
// time and queues it, so it is cheap on hot paths and safe from any thread
// (the link threads log without the Python interpreter); a writer thread
// appends whole lines. log() and close() never fail: after close() entries are
// appended to the file directly, and a line that cannot be written is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace varnex::util {

class Logger {
public:
    // Appends to `directory`/`file_name`, creating the directory (and its
    // parents) and the file when missing. Throws std::system_error when either
    // cannot be created or opened, or the writer thread cannot start.
    Logger(const std::string& directory, const std::string& file_name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Writes "YYYY-MM-DD HH:MM:SS.ffffff <text>" as one line (local time of
    // the call). Never throws.
    void log(std::string_view text) noexcept;

    // Writes `head` followed by format(data) as one line, stamped now; the
    // formatting runs on the writer thread, so a hot path pays only for
    // queueing `data`. `format` must be safe to run on another thread.
    using Formatter = void (*)(std::string& out, std::string_view data);
    void log(std::string head, std::string data, Formatter format) noexcept;

    // Writes what is queued, stops the writer and closes the file. Safe to
    // call more than once and from several threads. Never throws.
    void close() noexcept;

    const std::string& path() const { return path_; }

private:
    struct Entry {
        std::chrono::system_clock::time_point when;
        std::string text;
        std::string data;            // formatted by `format` behind `text`
        Formatter format = nullptr;
        std::string line() const;    // the entry's whole text
    };
    void push(Entry entry) noexcept;

    void run();
    void write_direct(const Entry& entry) noexcept;

    std::string path_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;  // guarded by mutex_
    bool idle_ = false;      // the writer waits for a first line (guarded by mutex_)
    // How long a woken writer lets further lines gather before it writes.
    static constexpr std::chrono::milliseconds kGather{2};
    std::mutex close_mutex_;  // serialises close()
    std::thread writer_;
};

// Appends the log line of `text` stamped `when` (with its newline) to `out`.
void format_log_line(std::string& out, std::chrono::system_clock::time_point when, std::string_view text);

}  // namespace varnex::util
