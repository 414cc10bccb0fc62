#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>

namespace dravel::util::directory {

// Removes < > : " / \ | ? * and U+0000..U+001F; nothing takes their place.
std::string sanitize_file_name(std::string_view name);
// sanitize_file_name, then every blank becomes "_".
std::string sanitize_dir_name(std::string_view name);

// A path in `base` where nothing stood when it was looked at: the clean name,
// then the name with "_" and the local time stamp, then up to 100 tries with
// "_" and a random number from 1 to 9999. Creates nothing.
dravel_error::Result<std::filesystem::path> unique_dir_path(const std::filesystem::path& base, std::string_view name);

// The same with the clock and the random numbers given, for tests.
struct UniqueDirSources {
    std::function<std::string()> time_stamp;  // "%Y-%m-%d_%H-%M-%S"
    std::function<int()> suffix;              // 1..9999
};
dravel_error::Result<std::filesystem::path> unique_dir_path(const std::filesystem::path& base, std::string_view name,
                                                            const UniqueDirSources& sources);

} // namespace dravel::util::directory

namespace dravel::util {

// Shows an existing file or folder selected in the file manager (through the
// desktop's FileManager1 service); waits for the request to end, so callers
// run it on a thread meant for blocking work.
dravel_error::Result<void> reveal_in_explorer(const std::filesystem::path& path);
// Opens a folder in the file manager (xdg-open) and waits for it to return.
dravel_error::Result<void> open_in_explorer(const std::filesystem::path& path);

} // namespace dravel::util
