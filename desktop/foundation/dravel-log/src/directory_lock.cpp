#include "dravel_log/directory_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dravel_log {

namespace {
int lock_byte(int fd, short type, bool wait)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;  // required by open-file-description locks
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}
} // namespace

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_), kind_(other.kind_) { other.fd_ = -1; }

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        kind_ = other.kind_;
        other.fd_ = -1;
    }
    return *this;
}

DirectoryLock::~DirectoryLock() { release(); }

void DirectoryLock::release() noexcept
{
    if (fd_ < 0) return;
    lock_byte(fd_, F_UNLCK, false);
    ::close(fd_);
    fd_ = -1;
}

dravel_error::Result<int> DirectoryLock::open_file(const std::filesystem::path& dir)
{
    // The folder itself must not be a link: the clean-up locks and removes
    // folders by name and must never reach outside the log folder.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) {
        return dravel_error::fail(dravel_error::Error::from_errno(
            errno, "Failed to open log session directory " + dravel_error::quoted_path(dir)));
    }
    int fd = ::openat(dir_fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = errno;
    ::close(dir_fd);
    if (fd < 0) {
        return dravel_error::fail(
            dravel_error::Error::from_errno(err, "Failed to open lock file " + dravel_error::quoted_path(dir / "lock")));
    }
    return fd;
}

dravel_error::Result<DirectoryLock> DirectoryLock::open_shared(const std::filesystem::path& dir)
{
    auto fd = open_file(dir);
    if (!fd) return dravel_error::fail(fd.error());
    if (int err = lock_byte(*fd, F_RDLCK, true); err != 0) {
        ::close(*fd);
        return dravel_error::fail(dravel_error::Error::from_errno(err, "Failed to lock log session directory"));
    }
    return DirectoryLock(*fd, Kind::Shared);
}

dravel_error::Result<DirectoryLock> DirectoryLock::open(const std::filesystem::path& dir)
{
    auto fd = open_file(dir);
    if (!fd) return dravel_error::fail(fd.error());
    if (int err = lock_byte(*fd, F_WRLCK, false); err != 0) {
        ::close(*fd);
        // Another holder shows as EAGAIN (or EACCES on some systems): would block.
        if (err == EACCES) err = EWOULDBLOCK;
        return dravel_error::fail(dravel_error::Error::from_errno(err, "Failed to lock log session directory"));
    }
    return DirectoryLock(*fd, Kind::Exclusive);
}

} // namespace dravel_log
