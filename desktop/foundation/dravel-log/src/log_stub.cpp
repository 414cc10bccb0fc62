// Minimal stand-in until the logger proper lands: records go to standard
// error when a level has been enabled, nowhere otherwise.
#include "dravel_log/log.hpp"

#include <cstdio>
#include <mutex>

namespace dravel_log {
namespace detail {
std::atomic<std::uint8_t> g_max_level{0};
bool target_enabled(Level, std::string_view) { return true; }
} // namespace detail

namespace {
std::mutex g_mutex;
BreadcrumbSink g_breadcrumbs;
} // namespace

void write(Level level, std::string_view target, std::string message)
{
    std::lock_guard lock(g_mutex);
    std::fprintf(stderr, "[%u %.*s] %s\n", static_cast<unsigned>(level), static_cast<int>(target.size()),
                 target.data(), message.c_str());
    if (g_breadcrumbs && level <= Level::Info) g_breadcrumbs(level, target, message);
}

void set_breadcrumb_sink(BreadcrumbSink sink)
{
    std::lock_guard lock(g_mutex);
    g_breadcrumbs = std::move(sink);
}
} // namespace dravel_log
