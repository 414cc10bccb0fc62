#pragma once

// The `log` role: lists sessions, prints one merged session, and in watch
// mode follows the newest session as new runs start.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_log/terminal.hpp>

namespace dravel_log::viewer {

struct ViewerArgs {
    std::optional<std::string> session;
    bool list = false;
    bool watch = false;
    std::optional<std::string> override_log_path;
    // The default log folder (created when missing); the entry passes its
    // application-folder lookup here.
    std::function<dravel_error::Result<std::filesystem::path>()> default_log_dir;
};

// Runs the role on standard output until it ends; returns the exit code (0).
// Unrecoverable failures are fatal errors (exit 101 on the main thread).
int run(const ViewerArgs& args);

// The same on a given stream. `stop`, when given and set, ends the printing
// loop (watch mode otherwise runs until the process is stopped).
int run(const ViewerArgs& args, logger::terminal::Stream& out, const std::atomic<bool>* stop);

// "2024-01-02 03:04:05 UTC"
std::string session_time_text(std::chrono::sys_seconds t);

} // namespace dravel_log::viewer
