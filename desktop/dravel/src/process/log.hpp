#pragma once

#include <optional>
#include <string>

namespace dravel::process::log {

struct LogArgs {
    std::optional<std::string> session;
    bool list = false;
    bool watch = false;
    std::optional<std::string> override_log_path;
};

// The log viewer role; blocks until the viewer ends.
void run(const LogArgs& args);

} // namespace dravel::process::log
