#pragma once

// The log actor: serves the pages' resource services "list_log_sessions" (the
// sessions of the log folder, oldest first) and "get_logs" (every record of
// one session). No state and no mailbox; each request reads the folder anew.
// The window system's resource manager asks `handles` and drives `handle` on
// its own thread, one request at a time, so reading a session (at most about
// a second for a session still being written) blocks nobody else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <dravel_error/error.hpp>

namespace dravel::process::main::runtime::actors::log {

struct ServiceSuccess {
    std::string content_type;
    std::string body;
};

// 0 bad request, 1 not found, 2 failed.
enum class FailureKind : std::uint8_t { BadRequest = 0, NotFound = 1, Failed = 2 };

struct ServiceFailure {
    FailureKind kind = FailureKind::Failed;
    std::string message;
};

using ServiceAnswer = std::variant<ServiceSuccess, ServiceFailure>;

class LogActor {
public:
    // The log folder, created when missing; the application's by default.
    using LogDir = std::function<dravel_error::Result<std::filesystem::path>()>;
    LogActor();
    explicit LogActor(LogDir log_dir) : log_dir_(std::move(log_dir)) {}

    // Exactly "get_logs" and "list_log_sessions" (case matters).
    bool handles(std::string_view name) const;
    boost::asio::awaitable<ServiceAnswer> handle(std::string name, std::vector<std::string> params) const;

    // The same work, on the calling thread.
    ServiceAnswer answer(std::string_view name, const std::vector<std::string>& params) const;

private:
    LogDir log_dir_;
};

} // namespace dravel::process::main::runtime::actors::log
