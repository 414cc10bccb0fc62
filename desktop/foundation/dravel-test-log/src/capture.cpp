#include "dravel_test_log/capture.hpp"

#include <errno.h>
#include <utility>

#include <dravel_log/logger.hpp>

namespace dravel_test {

std::string LogLine::text() const
{
    return std::string(dravel_log::level_name(level)) + " " + target + " " + message;
}

LogCapture& LogCapture::instance()
{
    // Never destroyed: threads that outlive main may still log into it.
    static LogCapture* capture = new LogCapture();
    return *capture;
}

LogCapture::LogCapture()
{
    if (!dravel_log::installed_logger()) {
        dravel_log::LoggerConfig config;
        config.level = dravel_log::LevelFilter::Info;
        config.name = program_invocation_short_name;
        (void)dravel_log::init_slave(config);
    }
    dravel_log::set_breadcrumb_sink([this](dravel_log::Level level, std::string_view target, std::string_view message) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(message)});
        }
        changed_.notify_all();
    });
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<LogLine> LogCapture::take()
{
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

std::vector<std::string> LogCapture::messages(std::string_view prefix) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.target.starts_with(prefix)) out.push_back(l.message);
    return out;
}

std::vector<std::string> LogCapture::warnings(std::string_view prefix) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.target.starts_with(prefix) && l.level <= dravel_log::Level::Warn) out.push_back(l.message);
    return out;
}

std::vector<std::string> LogCapture::take_warnings()
{
    std::vector<std::string> out;
    for (auto& l : take())
        if (l.level <= dravel_log::Level::Warn) out.push_back(std::move(l.message));
    return out;
}

std::size_t LogCapture::count_locked(std::string_view text) const
{
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.message.find(text) != std::string::npos;
    return n;
}

std::size_t LogCapture::count(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    return count_locked(text);
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

bool LogCapture::wait_for(std::string_view text, std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return count_locked(text) > 0; });
}

} // namespace dravel_test
