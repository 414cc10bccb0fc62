#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <variant>

#include <dravel_error/fatal.hpp>

#include "dravel_log/directory_lock.hpp"
#include "dravel_log/log.hpp"
#include "session_id.hpp"

namespace dravel_log::logger::gc {

namespace {
constexpr const char* kTarget = "dravel_log::logger::gc";

// Removes `name` below `parent_fd` with everything in it. Symbolic links are
// removed as links, never followed, and each folder is entered through a
// descriptor opened without following, so a folder swapped for a link while
// the removal runs cannot redirect it outside the log folder.
int remove_tree_at(int parent_fd, const char* name)
{
    struct stat st {};
    if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT ? 0 : errno;

    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        ::close(fd);
        return err;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && result == 0) result = errno;
            break;
        }
        std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (int err = remove_tree_at(::dirfd(dir), entry->d_name); err != 0 && result == 0) result = err;
    }
    ::closedir(dir);
    if (result != 0) return result;
    return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

struct Candidate {
    std::string name;
    std::int64_t number;
};
} // namespace

dravel_error::Result<void> run(const std::filesystem::path& log_dir, std::size_t keep)
{
    struct stat st {};
    if (::stat(log_dir.c_str(), &st) != 0) return {};

    int dir_fd = ::open(log_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dir_fd < 0 ? nullptr : ::fdopendir(dir_fd);
    if (dir == nullptr) {
        int err = errno;
        if (dir_fd >= 0) ::close(dir_fd);
        return dravel_error::fail(dravel_error::Error::from_errno(err, "Failed to read log directory"));
    }

    std::vector<Candidate> candidates;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                DRAVEL_ERROR(kTarget, "Failed to read log directory entry for GC: {}",
                             dravel_error::Error::from_errno(errno).display());
            }
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto parsed = detail::parse_session_id(name);
        if (auto* number = std::get_if<std::int64_t>(&parsed)) {
            candidates.push_back({std::move(name), *number});
        } else {
            DRAVEL_WARN(kTarget, "Skipping invalid session directory GC: {}", dravel_error::quoted(name));
        }
    }

    if (candidates.size() > keep) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.number < b.number; });
        std::size_t excess = candidates.size() - keep;
        for (std::size_t i = 0; i < excess; ++i) {
            const auto& candidate = candidates[i];
            auto lock = DirectoryLock::open(log_dir / candidate.name);
            if (!lock) {
                DRAVEL_ERROR(kTarget, "Failed to acquire lock for log session directory GC: {}",
                             lock.error().chain_text());
                continue;
            }
            if (int err = remove_tree_at(::dirfd(dir), candidate.name.c_str()); err != 0) {
                DRAVEL_ERROR(kTarget, "Failed to remove old log session directory GC: {}",
                             dravel_error::Error::from_errno(err).display());
            }
        }
    }
    ::closedir(dir);
    return {};
}

void spawn(std::filesystem::path log_dir, std::size_t keep)
{
    try {
        auto thread = dravel_error::spawn_thread("log-gc", [log_dir = std::move(log_dir), keep] {
            if (auto done = run(log_dir, keep); !done) dravel_error::fatal(done.error().chain_text());
        });
        thread.detach();
    } catch (const std::exception& e) {
        DRAVEL_ERROR(kTarget, "Failed to spawn log GC thread: {}", e.what());
    }
}

} // namespace dravel_log::logger::gc
