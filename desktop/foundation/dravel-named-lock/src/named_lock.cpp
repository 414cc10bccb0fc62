#include "dravel_named_lock/named_lock.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "dravel_error/error.hpp"
#include "dravel_error/fatal.hpp"
#include "dravel_log/log.hpp"

namespace dravel_named_lock {

namespace detail {
struct LockObject {
    std::filesystem::path path;
    int fd = -1;
    bool multithreaded = false;
    // Makes the lock exclusive inside the process: flock alone would let two
    // descriptors of one process conflict, but a thread asking twice through
    // the same object must be told WouldBlock too. An atomic rather than a
    // mutex, because a guard may be released on another thread.
    std::atomic<bool> busy{false};

    ~LockObject()
    {
        if (fd >= 0) ::close(fd); // a failure to close changes nothing for the caller
    }
};
} // namespace detail

namespace {

using detail::LockObject;

std::string os_text(int code) { return std::system_category().message(code) + " (os error " + std::to_string(code) + ")"; }

std::filesystem::path data_home()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".local" / "share";
}

// mkdir -p where every folder we make is private to the user.
int make_private_dirs(const std::filesystem::path& dir)
{
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return 0;
}

// Another user's process could hold or swap our locks through a folder that
// is theirs or open to them: refuse the one, tighten the other to 0700.
int check_owned_private(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (st.st_uid != ::geteuid()) {
        DRAVEL_ERROR("dravel_named_lock", "Refusing the lock directory {}: the folder belongs to user {}, not to this user",
                     dravel_error::quoted_path(dir), st.st_uid);
        err = EPERM;
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        err = errno;
    }
    ::close(fd);
    return err;
}

std::mutex g_registry_mutex;
std::map<std::string, std::weak_ptr<LockObject>>& registry()
{
    static std::map<std::string, std::weak_ptr<LockObject>> r;
    return r;
}

const char* kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::InvalidCharacter: return "InvalidCharacter";
    case ErrorKind::EmptyName: return "EmptyName";
    case ErrorKind::CreateFailed: return "CreateFailed";
    case ErrorKind::LockFailed: return "LockFailed";
    case ErrorKind::UnlockFailed: return "UnlockFailed";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::AlreadyMarshalled: return "AlreadyMarshalled";
    case ErrorKind::MarshallingError: return "MarshallingError";
    case ErrorKind::MarshallingNotFound: return "MarshallingNotFound";
    }
    return "?";
}

} // namespace

std::string Error::display() const
{
    switch (kind_) {
    case ErrorKind::InvalidCharacter: return "Invalid character in name";
    case ErrorKind::EmptyName: return "Name must not be empty";
    case ErrorKind::CreateFailed: return "Failed to create named lock: " + os_text(os_error_);
    case ErrorKind::LockFailed: return "Failed to lock named lock";
    case ErrorKind::UnlockFailed: return "Failed to unlock named lock";
    case ErrorKind::WouldBlock: return "Named lock would block";
    case ErrorKind::AlreadyMarshalled: return "Lock has been marshalled already";
    case ErrorKind::MarshallingError: return "Marshalling error with multithreaded lock";
    case ErrorKind::MarshallingNotFound: return "Marshelled lock not found";
    }
    return "?";
}

std::string Error::debug() const
{
    std::string out = kind_name(kind_);
    if (kind_ == ErrorKind::CreateFailed) out += "(" + os_text(os_error_) + ")";
    return out;
}

Result<std::filesystem::path> lock_dir()
{
    auto home = data_home();
    if (home.empty()) return tl::unexpected(Error(ErrorKind::CreateFailed, ENOENT));
    auto dir = home / "dravel" / "locks";
    if (int err = make_private_dirs(dir)) return tl::unexpected(Error(ErrorKind::CreateFailed, err));
    if (int err = check_owned_private(dir)) return tl::unexpected(Error(ErrorKind::CreateFailed, err));
    return dir;
}

Result<NamedLock> NamedLock::create(std::string_view name, bool multithreaded)
{
    if (name.empty()) return tl::unexpected(Error(ErrorKind::EmptyName));
    if (name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
        return tl::unexpected(Error(ErrorKind::InvalidCharacter));

    auto dir = lock_dir();
    if (!dir) return tl::unexpected(dir.error());
    auto path = *dir / (std::string(name) + ".lock");

    // Held across look-up, open and registration so that racing creators of one
    // name share one object.
    std::lock_guard lock(g_registry_mutex);
    auto& entry = registry()[path.native()];
    if (auto live = entry.lock()) return NamedLock(std::move(live));

    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return tl::unexpected(Error(ErrorKind::CreateFailed, errno));

    auto object = std::make_shared<LockObject>();
    object->path = std::move(path);
    object->fd = fd;
    object->multithreaded = multithreaded;
    entry = object;
    return NamedLock(std::move(object));
}

Result<NamedLockGuard> NamedLock::try_lock() const
{
    bool expected = false;
    if (!object_->busy.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return tl::unexpected(Error(ErrorKind::WouldBlock));

    int rc;
    do {
        rc = ::flock(object_->fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        object_->busy.store(false, std::memory_order_release);
        return tl::unexpected(Error(err == EWOULDBLOCK ? ErrorKind::WouldBlock : ErrorKind::LockFailed));
    }
    return NamedLockGuard(object_);
}

bool NamedLock::multithreaded() const { return object_->multithreaded; }
const std::filesystem::path& NamedLock::path() const { return object_->path; }

NamedLockGuard& NamedLockGuard::operator=(NamedLockGuard&& other) noexcept
{
    if (this != &other) {
        release();
        object_ = std::move(other.object_);
    }
    return *this;
}

NamedLockGuard::~NamedLockGuard() { release(); }

void NamedLockGuard::release()
{
    if (!object_) return;
    if (::flock(object_->fd, LOCK_UN) != 0) {
        // Another process could never take the lock again: nothing sane goes on.
        dravel_error::fatal("unable to unlock named lock: " + Error(ErrorKind::UnlockFailed).debug());
    }
    object_->busy.store(false, std::memory_order_release);
    object_.reset();
}

} // namespace dravel_named_lock
