#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_log/log.hpp>

namespace dravel_test {

struct LogLine {
    dravel_log::Level level;
    std::string target;
    std::string message;

    // "WARN dravel_x::y message", as a reader of the terminal would see it.
    std::string text() const;
};

// Every Info-and-more-severe record the process logs, from the first call to
// instance() on. The first call installs a logger at Info (unless the process
// already has one) and takes the breadcrumb sink, so a test process has one
// capture and nothing else may install a breadcrumb sink beside it.
class LogCapture {
public:
    static LogCapture& instance();

    void clear();
    std::vector<LogLine> lines() const;
    // The lines so far, forgotten once handed out.
    std::vector<LogLine> take();
    // Messages whose target begins with `prefix`.
    std::vector<std::string> messages(std::string_view prefix = {}) const;
    // Only the warnings and errors (info lines come and go with timing and load).
    std::vector<std::string> warnings(std::string_view prefix = {}) const;
    // The warnings and errors so far; every line is forgotten.
    std::vector<std::string> take_warnings();
    // Messages that contain `text`.
    std::size_t count(std::string_view text) const;
    bool contains(std::string_view text) const;
    // Waits until a message contains `text`; false after `bound`.
    bool wait_for(std::string_view text, std::chrono::milliseconds bound = std::chrono::seconds(10));

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    LogCapture();
    std::size_t count_locked(std::string_view text) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LogLine> lines_;
};

} // namespace dravel_test
