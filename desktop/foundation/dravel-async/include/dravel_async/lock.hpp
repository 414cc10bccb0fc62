#pragma once

// Fair locks for code that may wait across suspension points. Both hand the
// lock over in the order the requests arrived: a waiting writer holds back
// readers that come after it, so a stream of readers cannot starve it.
//
//   dravel_async::Mutex m;
//   auto guard = m.lock_blocking();             // co_await dravel_async::lock(m)
//   dravel_async::RwLock rw;
//   { auto r = rw.read_blocking(); ... }        // co_await dravel_async::read(rw)
//   { auto w = rw.write_blocking(); ... }       // co_await dravel_async::write(rw)
//
// The locks protect no value themselves: keep the data beside them.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "dravel_async/wait.hpp"

namespace dravel_async {

namespace detail {

// Permits handed out strictly first come, first served.
class FifoSemaphore {
public:
    // One waiting request; lives in the waiter's frame until it is granted or abandoned.
    struct Request final : Source {
        Request(FifoSemaphore& sem, std::size_t n) : sem(&sem), needed(n) {}
        bool subscribe(Waiter& w) override;
        void unsubscribe(Waiter& w) noexcept override;

        FifoSemaphore* sem;
        std::size_t needed;
        bool queued = false;
        bool granted = false;
        Waiter* waiter = nullptr;
    };

    explicit FifoSemaphore(std::size_t permits) : available_(permits) {}

    bool try_acquire(std::size_t n);
    // Queues the request; true when it was granted at once.
    bool enqueue(Request& r);
    // The request's waiter stopped waiting: give back or pass on what it got.
    void abandon(Request& r) noexcept;
    void release(std::size_t n) noexcept;
    // True once the request holds its permits.
    bool granted(const Request& r) const;

private:
    void grant_waiting() noexcept;

    mutable std::mutex mutex_;
    std::size_t available_;
    std::deque<Request*> queue_;
};

// Acquires `n` permits, blocking the thread.
void acquire_blocking(FifoSemaphore& sem, std::size_t n);

} // namespace detail

// Releases what it holds when it goes away.
class LockGuard {
public:
    LockGuard() = default;
    LockGuard(detail::FifoSemaphore& sem, std::size_t n) : sem_(&sem), n_(n) {}
    LockGuard(LockGuard&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)), n_(o.n_) {}
    LockGuard& operator=(LockGuard&& o) noexcept
    {
        if (this != &o) {
            unlock();
            sem_ = std::exchange(o.sem_, nullptr);
            n_ = o.n_;
        }
        return *this;
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { unlock(); }

    explicit operator bool() const { return sem_ != nullptr; }
    void unlock() noexcept
    {
        if (sem_) std::exchange(sem_, nullptr)->release(n_);
    }

private:
    detail::FifoSemaphore* sem_ = nullptr;
    std::size_t n_ = 0;
};

using MutexGuard = LockGuard;
using ReadGuard = LockGuard;
using WriteGuard = LockGuard;

// Mutual exclusion, granted in request order.
class Mutex {
public:
    Mutex() : sem_(1) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    std::optional<MutexGuard> try_lock()
    {
        if (!sem_.try_acquire(1)) return std::nullopt;
        return MutexGuard(sem_, 1);
    }
    MutexGuard lock_blocking()
    {
        detail::acquire_blocking(sem_, 1);
        return MutexGuard(sem_, 1);
    }

    detail::FifoSemaphore& semaphore() { return sem_; }

private:
    detail::FifoSemaphore sem_;
};

// Many readers or one writer, granted in request order.
class RwLock {
public:
    static constexpr std::size_t max_readers = std::size_t{1} << 30;

    RwLock() : sem_(max_readers) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    std::optional<ReadGuard> try_read()
    {
        if (!sem_.try_acquire(1)) return std::nullopt;
        return ReadGuard(sem_, 1);
    }
    std::optional<WriteGuard> try_write()
    {
        if (!sem_.try_acquire(max_readers)) return std::nullopt;
        return WriteGuard(sem_, max_readers);
    }
    ReadGuard read_blocking()
    {
        detail::acquire_blocking(sem_, 1);
        return ReadGuard(sem_, 1);
    }
    WriteGuard write_blocking()
    {
        detail::acquire_blocking(sem_, max_readers);
        return WriteGuard(sem_, max_readers);
    }

    detail::FifoSemaphore& semaphore() { return sem_; }

private:
    detail::FifoSemaphore sem_;
};

} // namespace dravel_async
