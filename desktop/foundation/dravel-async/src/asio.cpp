#include "dravel_async/asio.hpp"

#include <algorithm>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "subscription.hpp"

namespace asio = boost::asio;

namespace dravel_async {

namespace detail {

namespace {
// Wakes a suspended coroutine from any thread. The channel does the hard
// parts: it is thread-safe, keeps the executor's work count while the
// coroutine waits, honours Asio cancellation, and is torn down with its
// io_context (destroying the waiting coroutine, which unsubscribes).
class AsyncWaiter final : public Waiter {
public:
    explicit AsyncWaiter(const asio::any_io_executor& ex) : channel_(ex, 1) {}
    void wake() noexcept override
    {
        try {
            channel_.try_send(boost::system::error_code{});
        } catch (...) {
            // Only an allocation failure gets here; the waiter then sleeps
            // until the next wake or its deadline.
        }
    }
    asio::experimental::concurrent_channel<void(boost::system::error_code)>& channel() { return channel_; }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

struct AbandonOnExit {
    FifoSemaphore& sem;
    FifoSemaphore::Request& req;
    bool done = false;
    ~AbandonOnExit()
    {
        if (!done) sem.abandon(req);
    }
};

Awaitable<void> acquire(FifoSemaphore& sem, std::size_t n)
{
    FifoSemaphore::Request req(sem, n);
    AbandonOnExit guard{sem, req};
    if (!sem.enqueue(req)) {
        Source* list[] = {&req};
        while (!sem.granted(req)) co_await wait_any(list);
    }
    guard.done = true;
}
} // namespace

Awaitable<void> wait_any(std::span<Source* const> sources)
{
    auto ex = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<AsyncWaiter>(ex);
    Subscription sub(sources, *waiter);
    if (sub.ready()) co_return;
    std::optional<asio::steady_timer> timer;
    if (auto at = earliest(sources, std::nullopt)) {
        timer.emplace(ex, *at);
        // The timer handler keeps the waiter alive: it may run after we resumed.
        timer->async_wait([waiter](const boost::system::error_code& ec) {
            if (!ec) waiter->wake();
        });
    }
    co_await waiter->channel().async_receive(asio::use_awaitable);
    if (timer) timer->cancel();
}

} // namespace detail

Awaitable<void> wait(const CancellationToken& token)
{
    auto src = token.source();
    detail::Source* list[] = {&src};
    co_await detail::poll_until(list, [&] { return token.poll(); });
}

Awaitable<void> wait(const ShutdownSignal& signal) { co_await wait(signal.requested); }

Awaitable<void> wait_completed(const ShutdownSignal& signal) { co_await wait(signal.completed); }

Awaitable<MutexGuard> lock(Mutex& mutex)
{
    co_await detail::acquire(mutex.semaphore(), 1);
    co_return MutexGuard(mutex.semaphore(), 1);
}

Awaitable<ReadGuard> read(RwLock& lock)
{
    co_await detail::acquire(lock.semaphore(), 1);
    co_return ReadGuard(lock.semaphore(), 1);
}

Awaitable<WriteGuard> write(RwLock& lock)
{
    co_await detail::acquire(lock.semaphore(), RwLock::max_readers);
    co_return WriteGuard(lock.semaphore(), RwLock::max_readers);
}

Awaitable<Clock::time_point> tick(Interval& interval)
{
    detail::Source* list[] = {&interval};
    co_return co_await detail::poll_until(list, [&] { return interval.poll(); });
}

Awaitable<dravel_error::Result<void>> wait_for_condition(std::function<bool()> condition, Clock::duration timeout,
                                                         Clock::duration poll_every)
{
    const auto deadline = Clock::now() + timeout;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    for (;;) {
        if (condition()) co_return dravel_error::Result<void>{};
        const auto now = Clock::now();
        if (now >= deadline) co_return dravel_error::fail(condition_timeout_text);
        timer.expires_after(std::min(poll_every, deadline - now));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

void spawn_detached(const asio::any_io_executor& executor, Awaitable<void> task)
{
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr e) {
        // The failure is reported by the fatal path; nobody else is told.
        if (e) (void)detail::task_failure(e);
    });
}

} // namespace dravel_async
