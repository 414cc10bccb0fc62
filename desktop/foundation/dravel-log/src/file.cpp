#include "dravel_log/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "dravel_log/records.hpp"

namespace dravel_log::logger::file {

namespace {
// Hands the whole buffer to the system; short writes continue where they
// stopped. Returns 0 or the errno of the failure.
int write_all(int fd, const char* p, std::size_t left)
{
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}
} // namespace

std::int64_t now_millis()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since).count();
}

FileSink::FileSink(FileSinkConfig config, DirectoryLock lock, int fd)
    : config_(std::move(config)), lock_(std::move(lock)), fd_(fd)
{
}

FileSink::~FileSink()
{
    // The file first, then the lock (a member, released after this body).
    if (fd_ >= 0) ::close(fd_);
}

dravel_error::Result<std::unique_ptr<FileSink>> FileSink::create(FileSinkConfig config)
{
    struct stat st {};
    if (::stat(config.dir.c_str(), &st) != 0) return dravel_error::fail("Log directory does not exist");

    auto lock = DirectoryLock::open_shared(config.dir);
    if (!lock) return dravel_error::fail(lock.error());

    auto pid = static_cast<std::uint32_t>(::getpid());
    std::filesystem::path path;
    for (int n = 0; n < 100; ++n) {
        auto candidate = config.dir / fmt::format("{}-{}.log", pid, n);
        if (::stat(candidate.c_str(), &st) != 0) {
            path = std::move(candidate);
            break;
        }
    }
    if (path.empty()) return dravel_error::fail("Failed to find a unique log file name");

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return dravel_error::fail(
            dravel_error::Error::from_errno(errno, "Failed to create log file " + dravel_error::quoted_path(path)));
    }

    std::string header;
    append_header_line(header, LogHeader{config.name, pid});
    if (int err = write_all(fd, header.data(), header.size()); err != 0) {
        ::close(fd);
        return dravel_error::fail(dravel_error::Error::from_errno(err, "Failed to write log file header"));
    }
    return std::unique_ptr<FileSink>(new FileSink(std::move(config), std::move(*lock), fd));
}

bool FileSink::enabled(const Metadata& meta) const
{
    return static_cast<std::uint8_t>(meta.level) <= static_cast<std::uint8_t>(config_.level);
}

void FileSink::log(const Record& record)
{
    if (!enabled(Metadata{record.level, record.target})) return;
    // The line is complete before the lock, and goes out in one write: the
    // lock is held only for the system call.
    thread_local std::string line;
    line.clear();
    append_record_line(line, now_millis(), static_cast<std::uint64_t>(record.level), record.message);
    {
        std::lock_guard lock(mutex_);
        // A failed write is dropped: logging must never fail its caller.
        (void)write_all(fd_, line.data(), line.size());
    }
    // One huge message should not pin its memory to the thread for good.
    if (line.capacity() > 64 * 1024) std::string().swap(line);
}

void FileSink::flush()
{
    // Nothing is held back in the process.
    std::lock_guard lock(mutex_);
}

} // namespace dravel_log::logger::file
