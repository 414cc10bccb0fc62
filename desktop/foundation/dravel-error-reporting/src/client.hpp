#pragma once

// The crash-report client behind the public operations: DSN handling, event
// encoding, the envelope transport and the process-wide current client.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dravel_error_reporting/error_reporting.hpp"
#include "dravel_error_reporting/event.hpp"

namespace dravel_error_reporting::detail {

// The Sentry protocol's project address: scheme://key@host[:port]/[path/]project.
struct Dsn {
    std::string scheme;
    std::string public_key;
    std::string host;  // with the port when one is given
    std::string path;  // between the host and the project id, "" or "/prefix"
    std::string project_id;

    std::string envelope_url() const;
};

std::optional<Dsn> parse_dsn(std::string_view text);

// The installation's DSN: DRAVEL_SENTRY_DSN. Never logged.
std::optional<std::string> configured_dsn();

struct ClientSettings {
    Dsn dsn;
    std::string release;
    std::string environment;
    std::string process_name;
    std::string timezone;
    bool debug = false;
    std::chrono::milliseconds shutdown_timeout{2000};
    std::chrono::milliseconds request_timeout{10'000};
};

// Starts a client with explicit settings and makes it the current one.
CrashReportingGuard start(ClientSettings settings);

std::string event_json(const Event& event, const ClientSettings& settings);
std::string envelope(const Event& event, const std::string& payload);

std::string timezone_id_from(const char* tz, const std::filesystem::path& localtime,
                             const std::filesystem::path& timezone_file, const std::filesystem::path& zoneinfo_root);

} // namespace dravel_error_reporting::detail
