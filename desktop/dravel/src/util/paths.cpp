#include "util/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace dravel::util::paths {

namespace fs = std::filesystem;
using dravel_error::Error;
using dravel_error::fail;

namespace {

// Like create_directories, but every folder made is 0700 and one that another
// thread or process made meanwhile counts as made.
int make_private_dirs(const fs::path& dir)
{
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

Result<fs::path> ensure(fs::path dir, std::string_view create_text)
{
    struct stat st {};
    // Whatever stands there already is accepted; only a missing entry is made.
    if (::stat(dir.c_str(), &st) == 0) return dir;
    if (int err = make_private_dirs(dir))
        return fail(Error::from_errno(err).context(std::string(create_text) + dravel_error::quoted_path(dir)));
    return dir;
}

// A folder that other processes trust (sockets live in it): one made by
// someone else, or opened up to others, would let another user listen in our
// place. Refused when another user owns it; its mode is put back to 0700.
Result<fs::path> ensure_owned_private(fs::path dir, std::string_view create_text, std::string_view use_text)
{
    auto made = ensure(dir, create_text);
    if (!made) return made;
    const auto refuse = [&](Error cause) {
        return fail(std::move(cause).context(std::string(use_text) + dravel_error::quoted_path(dir)));
    };
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(Error::from_errno(errno));
    struct stat st {};
    Result<fs::path> out = dir;
    if (::fstat(fd, &st) != 0) {
        out = refuse(Error::from_errno(errno));
    } else if (st.st_uid != ::geteuid()) {
        out = refuse(Error(fmt::format("the folder belongs to user {}, not to this user", st.st_uid)));
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        out = refuse(Error::from_errno(errno));
    }
    ::close(fd);
    return out;
}

Result<fs::path> sub_dir(std::string_view name, std::string_view create_text)
{
    auto root = runtime_dir();
    if (!root) return root;
    return ensure(*root / name, create_text);
}

Result<fs::path> db_path(std::string_view file)
{
    auto root = runtime_dir();
    if (!root) return root;
    return *root / file;
}

} // namespace

fs::path local_data_dir()
{
    // The XDG rules ignore a relative value.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || !*home) return {};
    return fs::path(home) / ".local" / "share";
}

Result<fs::path> runtime_dir()
{
    auto base = local_data_dir();
    if (base.empty()) return fail("Failed to obtain the runtime directory for the current user.");
    return ensure(base / "dravel", "Failed to create runtime directory: ");
}

Result<fs::path> ipc_dir()
{
    auto root = runtime_dir();
    if (!root) return root;
    return ensure_owned_private(*root / "ipc", "Failed to create IPC directory: ", "Refusing the IPC directory ");
}
Result<fs::path> temp_dir() { return sub_dir("temp", "Failed to create temp directory: "); }
Result<fs::path> log_dir() { return sub_dir("logs", "Failed to create log directory: "); }
Result<fs::path> modules_dir() { return sub_dir("modules", "Failed to create modules directory: "); }
Result<fs::path> activity_db_path() { return db_path("activity.db"); }
Result<fs::path> settings_db_path() { return db_path("settings.db"); }
Result<fs::path> account_db_path() { return db_path("account.db"); }

Result<fs::path> cache_dir()
{
    auto base = local_data_dir();
    if (base.empty()) return fail("Failed to obtain the cache directory for the current user.");
    return ensure(base / "dravel", "Failed to create cache directory: ");
}

Result<fs::path> current_exe()
{
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::from_error_code(ec));
    return exe;
}

Result<fs::path> resource_path(const fs::path& name)
{
    auto exe = current_exe();
    if (!exe) return exe;
    if (!exe->has_parent_path()) return fail("Failed to get parent directory");
    auto path = exe->parent_path() / "resources" / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("Resource not found: " + dravel_error::quoted_path(path));
    return path;
}

Result<NoiseModelPaths> noise_model_paths()
{
    auto deepfilternet = resource_path("deepfilternet.tar.gz");
    if (!deepfilternet) return dravel_error::Unexpected(deepfilternet.error());
    auto nnnoiseless = resource_path("nnnoiseless.rnn");
    if (!nnnoiseless) return dravel_error::Unexpected(nnnoiseless.error());
    return NoiseModelPaths{std::move(*deepfilternet), std::move(*nnnoiseless)};
}

} // namespace dravel::util::paths
