#pragma once

// Test helpers: a capture of Info-and-more-severe log lines.

#include <mutex>
#include <string>
#include <vector>

#include <dravel_log/logger.hpp>

namespace render_test {

class LogCapture {
public:
    static LogCapture& get()
    {
        static LogCapture capture;
        return capture;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::size_t count(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    LogCapture()
    {
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Info;
        config.name = "render-test";
        (void)dravel_log::init_slave(config);
        dravel_log::set_breadcrumb_sink([this](dravel_log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace render_test
