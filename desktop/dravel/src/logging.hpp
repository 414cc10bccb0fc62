#pragma once

#include <filesystem>
#include <string>

#include <dravel_log/logger.hpp>

namespace dravel::logging {

// The per-role logger configuration: Debug in the Dev scope, Info otherwise,
// with the noisy libraries' targets held to Debug.
dravel_log::LoggerConfig config(const std::filesystem::path& log_dir, std::string name, bool breadcrumbs);

// Sets up the master logger (main role) or a slave logger (every other role),
// then installs the fatal-error log hook. A set-up failure is fatal.
void init(const std::filesystem::path& log_dir, std::string name, bool master, bool breadcrumbs);

} // namespace dravel::logging
