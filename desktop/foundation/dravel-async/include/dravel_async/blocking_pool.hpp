#pragma once

// Threads for work that blocks (file access, long-lived loops of plain code)
// so the coroutine workers never do. Threads are started on demand up to a
// limit and end after staying idle for a while; jobs beyond the limit wait in
// order. A job that runs for the life of the program occupies one thread.
//
//   dravel_async::BlockingPool pool;
//   auto h = pool.spawn([&] { return load(path); });
//   auto r = co_await dravel_async::join(std::move(h));       // or h.join_blocking()

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "dravel_async/task.hpp"

namespace dravel_async {

namespace detail {
struct PoolState;
}

class BlockingPool {
public:
    struct Options {
        std::string thread_name = "blocking";
        std::size_t max_threads = 64;
        std::chrono::milliseconds keep_alive{10'000};
    };

    BlockingPool();
    explicit BlockingPool(Options options);
    // Drops the jobs not started yet (their handles report "task was
    // cancelled") and waits for the running ones to finish.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <class F>
    JoinHandle<std::invoke_result_t<F&>> spawn(F body)
    {
        using R = std::invoke_result_t<F&>;
        auto [tx, rx] = oneshot<dravel_error::Result<R>>();
        execute(detail::Job([body = std::move(body), reply = std::move(tx)]() mutable {
            reply.send(detail::run_task<R>(body));
        }));
        return JoinHandle<R>(std::move(rx));
    }

    // Queues a job. A job dropped unrun is simply destroyed.
    void execute(detail::Job job);

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;

private:
    std::shared_ptr<detail::PoolState> state_;
};

} // namespace dravel_async
