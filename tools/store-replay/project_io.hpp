#pragma once

// --open-project and --save-project: a project database as the replay's
// starting state and as its result, so projects can be round-tripped and
// inspected from outside.

#include <filesystem>
#include <optional>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_store_engine/manager.hpp>

namespace dravel_store_replay {

inline constexpr const char* kProjectFileName = "project.dvproj";

// Opens DIR/project.dvproj, creating the folder and the file when missing,
// and puts the project it holds into the store with "project.create". What
// that command broadcasts is the starting state, not output: the caller
// drains it. Gives the id of the project put in, or none for a file that
// holds no project yet.
dravel_error::Result<std::optional<std::string>> open_project(const dravel_store::manager::StoreManager& manager,
                                                              const std::filesystem::path& dir);

// Saves one project of the store into DIR/project.dvproj: the one that was
// opened when it is given, otherwise the project on the active screen.
dravel_error::Result<void> save_project(const dravel_store::manager::StoreManager& manager,
                                        const std::filesystem::path& dir,
                                        const std::optional<std::string>& opened_project_id);

} // namespace dravel_store_replay
