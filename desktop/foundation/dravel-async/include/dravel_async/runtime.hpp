#pragma once

// The multi-threaded runtime the actors run on: one Asio io_context served by
// named worker threads, plus a blocking pool.
//
//   auto rt = dravel_async::Runtime::start({.thread_name = "main-runtime-worker"});
//   if (!rt) return tl::unexpected(rt.error());
//   (*rt)->spawn_detached(actor(...));
//   dravel_error::Result<int> r = (*rt)->block_on(main_task());   // not from a worker thread
//
// Dropping the runtime stops it: tasks that have not finished are destroyed
// where they wait (their join handles report "task was cancelled").

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "dravel_async/asio.hpp"

namespace dravel_async {

class Runtime {
public:
    struct Options {
        std::string thread_name = "runtime-worker";
        // 0: one per hardware thread (at least 2).
        unsigned worker_threads = 0;
        BlockingPool::Options blocking{};
    };

    static dravel_error::Result<std::unique_ptr<Runtime>> start(Options options);
    static dravel_error::Result<std::unique_ptr<Runtime>> start() { return start(Options{}); }
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() const;
    BlockingPool& blocking_pool();
    unsigned worker_threads() const;

    template <class R>
    JoinHandle<R> spawn(Awaitable<R> task)
    {
        return dravel_async::spawn(executor(), std::move(task));
    }
    void spawn_detached(Awaitable<void> task) { dravel_async::spawn_detached(executor(), std::move(task)); }

    // Runs the task on the workers and blocks the calling thread until it
    // ends. Must not be called from a worker thread.
    template <class R>
    dravel_error::Result<R> block_on(Awaitable<R> task)
    {
        return spawn(std::move(task)).join_blocking();
    }

    // Stops the workers and destroys the tasks that have not finished. Idempotent.
    void shutdown();

private:
    struct Impl;
    explicit Runtime(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace dravel_async
