#pragma once

// The coroutine side of the primitives, for actors on the Asio pool. Each
// wait suspends only the calling coroutine, and gives up its place cleanly
// when the coroutine is cancelled or destroyed (nothing is taken from a
// source unless it is returned).
//
//   boost::asio::awaitable<void> actor(Receiver<Request> rx, ShutdownSignal signal) {
//       for (;;) {
//           auto next = co_await dravel_async::select(rx, signal.requested);
//           if (next.index() == 1) break;                      // stop requested
//           auto req = std::get<0>(std::move(next));
//           if (!req) break;                                   // every sender gone
//           handle(std::move(*req));
//       }
//       signal.complete();
//   }

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "dravel_async/sync.hpp"

namespace dravel_async {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

namespace detail {

// Suspends the coroutine until one of the sources may be ready (or the
// earliest source deadline passes). Callers re-check their condition.
Awaitable<void> wait_any(std::span<Source* const> sources);

// Repeats `poll` until it yields, suspending on the sources in between.
template <class Poll>
auto poll_until(std::span<Source* const> sources, Poll poll)
    -> Awaitable<typename std::decay_t<decltype(poll())>::value_type>
{
    for (;;) {
        if (auto r = poll()) co_return std::move(*r);
        co_await wait_any(sources);
    }
}

// Polls a receiver (anything with poll() and source()) until it yields,
// suspending on its source in between.
template <class Rx>
auto recv_from(Rx& rx) -> Awaitable<typename std::decay_t<decltype(rx.poll())>::value_type>
{
    auto src = rx.source();
    Source* list[] = {&src};
    co_return co_await poll_until(list, [&] { return rx.poll(); });
}

} // namespace detail

// Next mailbox item; nullopt once every sender is gone and the queue is drained.
template <class T>
Awaitable<std::optional<T>> recv(Receiver<T>& rx)
{
    return detail::recv_from(rx);
}

// The reply; nullopt when the sender went away without sending.
template <class T>
Awaitable<std::optional<T>> recv(OneshotReceiver<T>& rx)
{
    return detail::recv_from(rx);
}

// Next broadcast item, Lagged(n) after falling behind, Closed after the drain.
template <class T>
Awaitable<tl::expected<T, BroadcastRecvError>> recv(BroadcastReceiver<T>& rx)
{
    return detail::recv_from(rx);
}

// Waits for room; fails (with the item) only when the receiver is gone.
template <class T>
Awaitable<tl::expected<void, SendError<T>>> send(Sender<T>& tx, T value)
{
    if (!tx) co_return tl::unexpected(SendError<T>{std::move(value)});
    auto src = tx.room_source();
    detail::Source* list[] = {&src};
    for (;;) {
        auto r = tx.try_send(std::move(value));
        if (r) co_return tl::expected<void, SendError<T>>{};
        if (r.error().is_closed()) co_return tl::unexpected(SendError<T>{std::move(r.error().value)});
        value = std::move(r.error().value);
        co_await detail::wait_any(list);
    }
}

// Completes when the token is cancelled (at once if it already is).
Awaitable<void> wait(const CancellationToken& token);
// Completes when the actor is asked to stop.
Awaitable<void> wait(const ShutdownSignal& signal);
// Completes when the actor has left its loop.
Awaitable<void> wait_completed(const ShutdownSignal& signal);

Awaitable<MutexGuard> lock(Mutex& mutex);
Awaitable<ReadGuard> read(RwLock& lock);
Awaitable<WriteGuard> write(RwLock& lock);

// The due time of the next tick.
Awaitable<Clock::time_point> tick(Interval& interval);

// Fair select over the sources (see select.hpp).
template <class... S>
Awaitable<SelectResult<S...>> select(S&... s)
{
    static_assert(sizeof...(S) > 0);
    std::tuple<S&...> args(s...);
    const std::size_t start = detail::select_start(sizeof...(S));
    detail::SourceSet<S...> set(s...);
    for (;;) {
        auto r = detail::poll_from<SelectResult<S...>>(start, args, std::index_sequence_for<S...>{});
        if (r) co_return std::move(*r);
        co_await detail::wait_any(set.list());
    }
}

// The task's outcome (see task.hpp).
template <class R>
Awaitable<dravel_error::Result<R>> join(JoinHandle<R> handle)
{
    auto src = handle.source();
    detail::Source* list[] = {&src};
    co_return co_await detail::poll_until(list, [&] { return handle.poll(); });
}

// Checks `condition` at once and then every `poll_every`; fails with
// "Unable to wait for condition, timed out" once `timeout` has passed.
Awaitable<dravel_error::Result<void>> wait_for_condition(std::function<bool()> condition, Clock::duration timeout,
                                                         Clock::duration poll_every = condition_poll_interval);

// Runs a coroutine on the executor. A fatal error (or an escaping exception)
// ends only this task; the handle reports it. The value type must be default
// constructible (Asio's rule for a task that ends by an exception).
template <class R>
JoinHandle<R> spawn(const boost::asio::any_io_executor& executor, Awaitable<R> task)
{
    auto pair = oneshot<dravel_error::Result<R>>();
    auto reply = std::move(pair.first);
    if constexpr (std::is_void_v<R>) {
        boost::asio::co_spawn(executor, std::move(task), [reply = std::move(reply)](std::exception_ptr e) mutable {
            if (e) {
                reply.send(tl::unexpected(detail::task_failure(e)));
            } else {
                reply.send(dravel_error::Result<void>{});
            }
        });
    } else {
        boost::asio::co_spawn(executor, std::move(task),
                              [reply = std::move(reply)](std::exception_ptr e, R value) mutable {
                                  if (e) {
                                      reply.send(tl::unexpected(detail::task_failure(e)));
                                  } else {
                                      reply.send(dravel_error::Result<R>(std::move(value)));
                                  }
                              });
    }
    return JoinHandle<R>(std::move(pair.second));
}

// Runs a coroutine nobody waits for; its fatal error ends only the task.
void spawn_detached(const boost::asio::any_io_executor& executor, Awaitable<void> task);

// Runs `body` on the blocking pool and waits for it without holding a worker.
template <class F>
Awaitable<dravel_error::Result<std::invoke_result_t<F&>>> run_blocking(BlockingPool& pool, F body)
{
    co_return co_await join(pool.spawn(std::move(body)));
}

} // namespace dravel_async
