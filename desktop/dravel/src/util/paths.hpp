#pragma once

#include <filesystem>
#include <string_view>

#include <dravel_error/error.hpp>

// The application folders. On Linux the local application-data folder is
// $XDG_DATA_HOME (default ~/.local/share). Folders made here are private to
// the user (0700). Nothing is cached: a folder removed while the program runs
// is made again at the next request.
namespace dravel::util::paths {

using dravel_error::Result;

Result<std::filesystem::path> runtime_dir();
Result<std::filesystem::path> ipc_dir();
Result<std::filesystem::path> temp_dir();
Result<std::filesystem::path> log_dir();
Result<std::filesystem::path> modules_dir();
Result<std::filesystem::path> activity_db_path();
Result<std::filesystem::path> settings_db_path();
Result<std::filesystem::path> account_db_path();
// The same folder as runtime_dir, with its own error texts.
Result<std::filesystem::path> cache_dir();
// `name` inside "resources" beside the executable; must already exist.
Result<std::filesystem::path> resource_path(const std::filesystem::path& name);

// The two denoisers' model files in "resources": "deepfilternet.tar.gz" and
// "nnnoiseless.rnn"; fails as resource_path does for the first one missing.
struct NoiseModelPaths {
    std::filesystem::path deepfilternet;
    std::filesystem::path nnnoiseless;
};
Result<NoiseModelPaths> noise_model_paths();

// The running executable's path.
Result<std::filesystem::path> current_exe();
// $XDG_DATA_HOME, or ~/.local/share; empty when the user has no home.
std::filesystem::path local_data_dir();

} // namespace dravel::util::paths
