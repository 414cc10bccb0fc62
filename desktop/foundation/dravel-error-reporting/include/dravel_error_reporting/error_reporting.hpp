#pragma once

// Crash reporting: fatal errors of any thread and selected failures go to a
// crash-report service speaking the Sentry protocol, with the newest log
// records as breadcrumbs.
//
// Every operation may be called from any thread at any time; before init,
// with reporting off, or after the guard is gone they do nothing.

#include <memory>
#include <optional>
#include <string>

#include <dravel_error/error.hpp>

namespace dravel_error_reporting {

struct Options {
    // Reported with every event (the application's version).
    std::string release;
    // The process's log name, reported as the tag `service`.
    std::string process_name;
    // False: nothing at all is set up.
    bool enabled = false;
    // The client's own diagnostic lines on standard error.
    bool debug = false;
};

enum class BreadcrumbLevel { Debug, Info, Warning, Error, Fatal };

class ClientHandle;

// Keeps the client running; releasing it sends what is still queued (waiting
// at most two seconds) and turns reporting off.
class CrashReportingGuard {
public:
    explicit CrashReportingGuard(std::shared_ptr<ClientHandle> client);
    CrashReportingGuard(CrashReportingGuard&&) noexcept;
    CrashReportingGuard& operator=(CrashReportingGuard&&) noexcept;
    CrashReportingGuard(const CrashReportingGuard&) = delete;
    CrashReportingGuard& operator=(const CrashReportingGuard&) = delete;
    ~CrashReportingGuard();

private:
    std::shared_ptr<ClientHandle> client_;
};

// Called once per process on the main thread, after the logger. Nothing is
// returned when reporting is disabled or no DSN is configured (see README.md).
std::optional<CrashReportingGuard> init(const Options& options);

void capture_error(const dravel_error::Error& error);
// The context text goes with this one event as the extra "message".
void capture_error_with_context(const dravel_error::Error& error, const std::string& context);
void add_breadcrumb(std::string kind, std::string message, BreadcrumbLevel level);

} // namespace dravel_error_reporting
