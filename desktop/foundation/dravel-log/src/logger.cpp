#include "dravel_log/logger.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "dravel_log/directory_lock.hpp"
#include "dravel_log/file.hpp"
#include "dravel_log/terminal.hpp"

namespace dravel_log {

namespace {
std::atomic<Logger*> g_logger{nullptr};

std::mutex g_breadcrumb_mutex;
std::shared_ptr<const BreadcrumbSink> g_breadcrumbs;

bool at_most(Level level, LevelFilter filter)
{
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// Creates `dir` and its missing parents, private to the user.
dravel_error::Result<void> create_private_dirs(const std::filesystem::path& dir)
{
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        int err = errno;
        if (err == EEXIST) {
            struct stat st {};
            if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        return dravel_error::fail(dravel_error::Error::from_errno(
            err, "Failed to create log session directory: " + dravel_error::quoted_path(partial)));
    }
    return {};
}

dravel_error::Result<void> build(LoggerConfig config)
{
    // In force from here on, even when a later step fails.
    detail::g_max_level.store(static_cast<std::uint8_t>(config.level), std::memory_order_relaxed);

    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(std::make_unique<logger::terminal::TerminalSink>(config.level, config.name));

    const char* session = std::getenv(kSessionEnv);
    if (session != nullptr && config.log_dir) {
        auto file = logger::file::FileSink::create(
            logger::file::FileSinkConfig{config.level, config.name, *config.log_dir / session});
        if (file) {
            sinks.push_back(std::move(*file));
        } else {
            std::string line = "Failed to initialize logger file output: " + file.error().display() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    }
    if (config.breadcrumbs) sinks.push_back(std::make_unique<logger::BreadcrumbSink>());

    auto logger = std::make_unique<Logger>(std::move(config), std::move(sinks));
    Logger* expected = nullptr;
    if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
        return dravel_error::fail("A logger is already installed in this process");
    // Installed for the rest of the process; the operating system closes the
    // file and releases the session lock at exit.
    logger.release();
    return {};
}
} // namespace

namespace detail {
std::atomic<std::uint8_t> g_max_level{0};

bool target_enabled(Level level, std::string_view target)
{
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && logger->passes(level, target);
}
} // namespace detail

void write(Level level, std::string_view target, std::string message)
{
    Logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger != nullptr) logger->log(Record{level, target, message});
}

void set_breadcrumb_sink(BreadcrumbSink sink)
{
    auto shared = sink ? std::make_shared<const BreadcrumbSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_breadcrumb_mutex);
    g_breadcrumbs = std::move(shared);
}

std::string_view level_name(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "ERROR";
}

Logger::Logger(LoggerConfig config, std::vector<std::unique_ptr<Sink>> sinks)
    : config_(std::move(config)), sinks_(std::move(sinks))
{
}

bool Logger::enabled(const Metadata& meta) const { return at_most(meta.level, config_.level); }

bool Logger::passes(Level level, std::string_view target) const
{
    if (!at_most(level, config_.level)) return false;
    for (const auto& filter : config_.filters) {
        if (target.starts_with(filter.target) && at_most(level, filter.level)) return false;
    }
    return true;
}

void Logger::log(const Record& record)
{
    if (!passes(record.level, record.target)) return;
    for (auto& sink : sinks_) sink->log(record);
}

void Logger::flush()
{
    for (auto& sink : sinks_) sink->flush();
}

bool logger::BreadcrumbSink::enabled(const Metadata& meta) const { return at_most(meta.level, LevelFilter::Info); }

void logger::BreadcrumbSink::log(const Record& record)
{
    if (!at_most(record.level, LevelFilter::Info)) return;
    std::shared_ptr<const dravel_log::BreadcrumbSink> sink;
    {
        std::lock_guard lock(g_breadcrumb_mutex);
        sink = g_breadcrumbs;
    }
    // Called outside the lock: the receiver may log in turn.
    if (sink && *sink) (*sink)(record.level, record.target, record.message);
}

Logger* installed_logger() { return g_logger.load(std::memory_order_acquire); }

dravel_error::Result<void> init_master(LoggerConfig config)
{
    auto now = std::chrono::system_clock::now();
    auto id = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    ::setenv(kSessionEnv, id.c_str(), 1);

    if (config.log_dir) {
        auto dir = *config.log_dir / id;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            if (auto made = create_private_dirs(dir); !made) return made;
        }
    }
    auto log_dir = config.log_dir;
    auto keep = config.keep_sessions;
    if (auto built = build(std::move(config)); !built) return built;
    if (log_dir) logger::gc::spawn(*log_dir, keep);
    return {};
}

dravel_error::Result<void> init_slave(LoggerConfig config) { return build(std::move(config)); }

} // namespace dravel_log
