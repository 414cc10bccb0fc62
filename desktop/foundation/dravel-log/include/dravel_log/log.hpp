#pragma once

// The logging front door used by every component:
//
//   DRAVEL_INFO("dravel_store::manager", "applied {} records", n);
//
// The target is the module path of the call site. A call on a disabled level
// costs one relaxed atomic load and a compare; the message is formatted only
// when the record will be written.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace dravel_log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace detail {
// The most verbose level any filter lets through; Off until a logger is set up.
extern std::atomic<std::uint8_t> g_max_level;
bool target_enabled(Level level, std::string_view target);
} // namespace detail

inline bool level_enabled(Level level)
{
    return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

inline bool enabled(Level level, std::string_view target)
{
    return level_enabled(level) && detail::target_enabled(level, target);
}

// Hands one record to the sinks (terminal, log file, breadcrumbs).
void write(Level level, std::string_view target, std::string message);

// Crash reporting installs this to receive Info-and-more-severe records as breadcrumbs.
using BreadcrumbSink = std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_breadcrumb_sink(BreadcrumbSink sink);

} // namespace dravel_log

#define DRAVEL_LOG(level, target, ...)                                                \
    do {                                                                              \
        if (::dravel_log::enabled((level), (target)))                                 \
            ::dravel_log::write((level), (target), ::fmt::format(__VA_ARGS__));       \
    } while (0)

#define DRAVEL_ERROR(target, ...) DRAVEL_LOG(::dravel_log::Level::Error, target, __VA_ARGS__)
#define DRAVEL_WARN(target, ...) DRAVEL_LOG(::dravel_log::Level::Warn, target, __VA_ARGS__)
#define DRAVEL_INFO(target, ...) DRAVEL_LOG(::dravel_log::Level::Info, target, __VA_ARGS__)
#define DRAVEL_DEBUG(target, ...) DRAVEL_LOG(::dravel_log::Level::Debug, target, __VA_ARGS__)
#define DRAVEL_TRACE(target, ...) DRAVEL_LOG(::dravel_log::Level::Trace, target, __VA_ARGS__)
