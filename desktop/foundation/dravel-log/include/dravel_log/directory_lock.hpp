#pragma once

// The byte lock on a session folder's "lock" file. Every process writing into
// the session holds it shared for its whole life, so an exclusive lock can be
// had only when no writer is alive. Open-file-description locks: they conflict
// between two opens even inside one process, and vanish when the holder dies.

#include <filesystem>
#include <memory>

#include <dravel_error/error.hpp>

namespace dravel_log {

class DirectoryLock {
public:
    enum class Kind { Shared, Exclusive };

    DirectoryLock(DirectoryLock&& other) noexcept;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    // Unlocks, then closes the file.
    ~DirectoryLock();

    // Opens (creating, never truncating, mode 0600) the folder's "lock" file.
    // Symbolic links are not followed, neither for the folder nor the file.
    static dravel_error::Result<int> open_file(const std::filesystem::path& dir);
    // Shared lock, waiting while someone holds it exclusively.
    static dravel_error::Result<DirectoryLock> open_shared(const std::filesystem::path& dir);
    // Exclusive lock without waiting: fails at once while anyone holds it.
    static dravel_error::Result<DirectoryLock> open(const std::filesystem::path& dir);

    Kind kind() const { return kind_; }

private:
    DirectoryLock(int fd, Kind kind) : fd_(fd), kind_(kind) {}
    void release() noexcept;

    int fd_ = -1;
    Kind kind_ = Kind::Shared;
};

namespace logger::gc {
// Starts the clean-up on a thread named "log-gc" and returns at once.
void spawn(std::filesystem::path log_dir, std::size_t keep);
// Removes the oldest sessions beyond the newest `keep`, skipping live ones.
// A listing failure is returned; everything else is logged and skipped.
dravel_error::Result<void> run(const std::filesystem::path& log_dir, std::size_t keep);
} // namespace logger::gc

} // namespace dravel_log
