#pragma once

// The process-wide logger behind the DRAVEL_* macros: a maximum level,
// per-target filters and three sinks (terminal, session log file, crash-report
// breadcrumbs). Each process installs it once, at its start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_log/log.hpp>

namespace dravel_log {

// Environment variable through which a run's processes share one session.
inline constexpr const char* kSessionEnv = "DRAVEL_LOG_SESSION_ID";

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Silences the records of targets that begin with `target` (plain byte
// prefix) at `level` and every more severe level.
struct TargetFilter {
    std::string target;
    LevelFilter level = LevelFilter::Off;
};

struct LoggerConfig {
    LevelFilter level = LevelFilter::Info;
    // The process's log name: the log file's header and every terminal line.
    std::string name;
    std::vector<TargetFilter> filters;
    // Without it there is no log file and no clean-up.
    std::optional<std::filesystem::path> log_dir;
    std::uint32_t keep_sessions = 5;
    bool breadcrumbs = true;
};

struct Metadata {
    Level level;
    std::string_view target;
};

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(const Metadata& meta) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

class Logger final : public Sink {
public:
    Logger(LoggerConfig config, std::vector<std::unique_ptr<Sink>> sinks);

    bool enabled(const Metadata& meta) const override;
    // True when the maximum level and the per-target filters let it through.
    bool passes(Level level, std::string_view target) const;
    void log(const Record& record) override;
    void flush() override;

    const LoggerConfig& config() const { return config_; }
    std::size_t sink_count() const { return sinks_.size(); }

private:
    LoggerConfig config_;
    std::vector<std::unique_ptr<Sink>> sinks_;
};

// Hands Info-and-more-severe records to the breadcrumb callback installed with
// set_breadcrumb_sink (crash reporting installs it); without one it drops them.
namespace logger {
class BreadcrumbSink final : public Sink {
public:
    bool enabled(const Metadata& meta) const override;
    void log(const Record& record) override;
    void flush() override {}
};
} // namespace logger

// Main role: opens a new session (id = current Unix seconds), exports it in
// DRAVEL_LOG_SESSION_ID for child processes, installs the logger and starts
// the clean-up of old sessions.
dravel_error::Result<void> init_master(LoggerConfig config);
// Every other role: installs the logger into the session named by the
// environment (no file when there is none).
dravel_error::Result<void> init_slave(LoggerConfig config);

// The installed logger, or nullptr before installation.
Logger* installed_logger();

} // namespace dravel_log
