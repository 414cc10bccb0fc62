#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_execution_scope/execution_scope.hpp>

// Makes the executable the current user's handler of its URL scheme and of
// project files. On Linux that is two XDG desktop entries and a
// shared-mime-info package under the data folder ($XDG_DATA_HOME):
//   applications/<scheme>.desktop        Exec="<exe>" %u, x-scheme-handler/<scheme>
//   applications/Dravel.Project.desktop  Exec="<exe>" %f, application/x-dravel-project
//   mime/packages/Dravel.Project.xml     "*.dvproj", comment "Dravel Project"
// Both start the program with the link or the path as the only argument.
namespace dravel::process::main {

inline constexpr const char* kProjectMimeType = "application/x-dravel-project";
inline constexpr const char* kProjectClass = "Dravel.Project";

// "dravel-dev" in the Dev scope, "dravel" otherwise.
std::string_view scheme_name(dravel_execution_scope::ExecutionScope scope);

// One argument of a desktop entry's Exec key, quoted and escaped so that the
// launcher passes `path` back unchanged.
std::string desktop_exec_argument(std::string_view path);

struct RegistrationTarget {
    dravel_execution_scope::ExecutionScope scope;
    std::filesystem::path exe;
    std::filesystem::path data_home;
};

// Writes the three files (overwriting earlier ones) and refreshes the desktop
// and MIME caches when their tools are installed. Returns the first error met.
dravel_error::Result<void> register_file_and_protocol(const RegistrationTarget& target);
// The same for the running executable, the current scope and data folder.
dravel_error::Result<void> register_file_and_protocol();

} // namespace dravel::process::main
