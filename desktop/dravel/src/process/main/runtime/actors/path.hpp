#pragma once

// Where projects live: the projects folder in the user's home, a project
// folder name that is not taken yet, and the walk that finds the project
// folders below a folder. Plain operations on the caller's task.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel::process::main::runtime::actors::path {

inline constexpr const char* kProjectsFolder = "Dravel Projects";
inline constexpr const char* kBundleExtension = ".dvprojbundle";

// "Dravel Projects" in the home folder; touches nothing on disk.
dravel_error::Result<std::filesystem::path> default_projects_dir();
// The same, created when missing.
dravel_error::Result<std::filesystem::path> projects_dir();
// Creates and returns "<name>.dvprojbundle", else "<name> 2.dvprojbundle" up
// to "<name> 100.dvprojbundle".
dravel_error::Result<std::filesystem::path> unique_project_path(const std::filesystem::path& parent,
                                                                const std::string& name);
dravel_error::Result<std::filesystem::path> new_project_path(const std::string& name);

using WalkEntry = std::pair<std::filesystem::path, std::filesystem::file_time_type>;
// Appends every project folder below `root` (links followed, each folder
// visited once, so a link loop ends), in listing order.
dravel_error::Result<void> walk_dir_recursive(const std::filesystem::path& root, std::vector<WalkEntry>& entries);

} // namespace dravel::process::main::runtime::actors::path
