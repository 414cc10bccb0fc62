#include "process/main/runtime/actors/path.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <dravel_log/log.hpp>

namespace dravel::process::main::runtime::actors::path {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::path";
namespace fs = std::filesystem;
using dravel_error::Result;

Result<void> walk(const fs::path& dir, std::vector<WalkEntry>& entries, std::set<std::pair<dev_t, ino_t>>& visited)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {};
    if (!visited.emplace(st.st_dev, st.st_ino).second) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, dir.string()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return dravel_error::fail(dravel_error::Error::from_error_code(ec, dir.string()));
        const fs::path p = it->path();
        std::error_code dir_ec;
        if (!fs::is_directory(p, dir_ec)) continue;
        if (p.extension() == kBundleExtension) {
            std::error_code time_ec;
            const auto modified = fs::last_write_time(p, time_ec);
            if (!time_ec) entries.emplace_back(p, modified);
        }
        if (auto r = walk(p, entries, visited); !r) return r;
    }
    return {};
}

} // namespace

Result<fs::path> default_projects_dir()
{
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : "";
    if (folder.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) folder = pw->pw_dir;
    }
    if (folder.empty()) return dravel_error::fail("Failed to obtain the home directory for the current user.");
    return fs::path(folder) / kProjectsFolder;
}

Result<fs::path> projects_dir()
{
    auto dir = default_projects_dir();
    if (!dir) return dir;
    std::error_code ec;
    if (fs::exists(*dir, ec)) return dir;
    fs::create_directories(*dir, ec);
    if (ec) {
        return dravel_error::fail(dravel_error::Error::from_error_code(ec).context(
            "Failed to create projects directory: " + dir->string()));
    }
    return dir;
}

Result<fs::path> unique_project_path(const fs::path& parent, const std::string& name)
{
    for (int i = 0; i < 100; ++i) {
        const std::string candidate = i == 0 ? name + kBundleExtension
                                             : name + " " + std::to_string(i + 1) + kBundleExtension;
        const fs::path p = parent / candidate;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(p, ec))) {
            fs::create_directories(p, ec);
            if (ec) {
                return dravel_error::fail(dravel_error::Error::from_error_code(ec).context(
                    "Failed to create project directory: " + p.string()));
            }
            return p;
        }
        DRAVEL_INFO(kTarget, "Project file already exists, generating a new one: {}", p.string());
    }
    return dravel_error::fail("Failed to generate a unique project path for: " + name);
}

Result<fs::path> new_project_path(const std::string& name)
{
    auto dir = projects_dir();
    if (!dir) return dir;
    return unique_project_path(*dir, name);
}

Result<void> walk_dir_recursive(const fs::path& root, std::vector<WalkEntry>& entries)
{
    std::set<std::pair<dev_t, ino_t>> visited;
    return walk(root, entries, visited);
}

} // namespace dravel::process::main::runtime::actors::path
