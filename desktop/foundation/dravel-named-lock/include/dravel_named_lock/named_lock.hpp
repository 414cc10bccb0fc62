#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace dravel_named_lock {

enum class ErrorKind {
    InvalidCharacter,
    EmptyName,
    CreateFailed,
    LockFailed,
    UnlockFailed,
    WouldBlock,
    AlreadyMarshalled,
    MarshallingError,
    MarshallingNotFound,
};

class Error {
public:
    Error(ErrorKind kind, int os_error = 0) : kind_(kind), os_error_(os_error) {}
    ErrorKind kind() const { return kind_; }
    // The system error code of CreateFailed, 0 otherwise.
    int os_error() const { return os_error_; }
    // "Named lock would block", "Failed to create named lock: <system text>", ...
    std::string display() const;
    // The variant name, for CreateFailed followed by the system error in parentheses.
    std::string debug() const;
    friend bool operator==(const Error&, const Error&) = default;

private:
    ErrorKind kind_;
    int os_error_;
};

template <class T>
using Result = tl::expected<T, Error>;

namespace detail {
struct LockObject;
}

class NamedLockGuard;

// A shared handle to the process's one lock object for a name.
class NamedLock {
public:
    // Returns the live object for `name` when the process has one (keeping the
    // variant it was first made with), or opens the name's lock file.
    static Result<NamedLock> create(std::string_view name, bool multithreaded);

    // Never waits. WouldBlock while this process holds a guard (from any thread,
    // through any copy) or another process holds the lock.
    Result<NamedLockGuard> try_lock() const;

    bool multithreaded() const;
    // The lock file behind the name.
    const std::filesystem::path& path() const;
    // Whether two handles refer to the same lock object.
    friend bool operator==(const NamedLock& a, const NamedLock& b) { return a.object_ == b.object_; }

private:
    explicit NamedLock(std::shared_ptr<detail::LockObject> object) : object_(std::move(object)) {}
    std::shared_ptr<detail::LockObject> object_;
};

// Proof that the lock is held; letting it go releases the lock. A guard of
// either variant may be released on another thread than the one that took it.
class NamedLockGuard {
public:
    NamedLockGuard(NamedLockGuard&& other) noexcept : object_(std::move(other.object_)) {}
    NamedLockGuard& operator=(NamedLockGuard&& other) noexcept;
    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;
    ~NamedLockGuard();

private:
    friend class NamedLock;
    explicit NamedLockGuard(std::shared_ptr<detail::LockObject> object) : object_(std::move(object)) {}
    void release();
    std::shared_ptr<detail::LockObject> object_;
};

// The per-user folder that holds the lock files, created 0700 when missing.
Result<std::filesystem::path> lock_dir();

} // namespace dravel_named_lock
