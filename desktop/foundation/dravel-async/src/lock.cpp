#include "dravel_async/lock.hpp"

namespace dravel_async::detail {

bool FifoSemaphore::Request::subscribe(Waiter& w)
{
    std::lock_guard lock(sem->mutex_);
    waiter = &w;
    return granted;
}

void FifoSemaphore::Request::unsubscribe(Waiter&) noexcept
{
    std::lock_guard lock(sem->mutex_);
    waiter = nullptr;
}

bool FifoSemaphore::try_acquire(std::size_t n)
{
    std::lock_guard lock(mutex_);
    // Strict order: nobody passes a request that is already waiting.
    if (!queue_.empty() || available_ < n) return false;
    available_ -= n;
    return true;
}

bool FifoSemaphore::enqueue(Request& r)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty() && available_ >= r.needed) {
        available_ -= r.needed;
        r.granted = true;
        return true;
    }
    r.queued = true;
    queue_.push_back(&r);
    return false;
}

bool FifoSemaphore::granted(const Request& r) const
{
    std::lock_guard lock(mutex_);
    return r.granted;
}

void FifoSemaphore::abandon(Request& r) noexcept
{
    std::lock_guard lock(mutex_);
    if (r.granted) {
        // Granted while its waiter was going away: pass the permits on.
        r.granted = false;
        available_ += r.needed;
    } else if (r.queued) {
        std::erase(queue_, &r);
    }
    r.queued = false;
    // Leaving the front may let the ones behind through (readers behind a writer).
    grant_waiting();
}

void FifoSemaphore::release(std::size_t n) noexcept
{
    std::lock_guard lock(mutex_);
    available_ += n;
    grant_waiting();
}

void FifoSemaphore::grant_waiting() noexcept
{
    while (!queue_.empty() && queue_.front()->needed <= available_) {
        Request* r = queue_.front();
        queue_.pop_front();
        available_ -= r->needed;
        r->queued = false;
        r->granted = true;
        if (r->waiter) r->waiter->wake();
    }
}

void acquire_blocking(FifoSemaphore& sem, std::size_t n)
{
    FifoSemaphore::Request req(sem, n);
    if (sem.enqueue(req)) return;
    Source* list[] = {&req};
    while (!sem.granted(req)) block_any(list);
}

} // namespace dravel_async::detail
