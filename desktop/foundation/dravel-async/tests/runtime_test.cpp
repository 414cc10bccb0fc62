#include <atomic>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>
#include <dravel_error/fatal.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(Runtime, TasksRunOnNamedWorkerThreads)
{
    auto rt = Runtime::start({.thread_name = "main-runtime", .worker_threads = 2});
    ASSERT_TRUE(rt);
    EXPECT_EQ((*rt)->worker_threads(), 2u);
    auto name = (*rt)->block_on([]() -> Awaitable<std::string> { co_return dravel_error::thread_name(); }());
    EXPECT_EQ(name.value(), "main-runtime");
}

TEST(Runtime, FatalErrorInATaskEndsOnlyThatTask)
{
    auto rt = make_runtime(1);
    auto failing = rt->spawn([]() -> Awaitable<int> {
        dravel_error::fatal("invariant broken");
        co_return 0;
    }());
    auto r = failing.join_blocking();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "task failed: invariant broken");

    rt->spawn_detached([]() -> Awaitable<void> {
        dravel_error::fatal("detached failure");
        co_return;
    }());
    // The single worker survived both and still runs tasks.
    EXPECT_EQ(rt->block_on([]() -> Awaitable<int> { co_return 7; }()).value(), 7);
}

TEST(Runtime, EscapingExceptionFailsTheTask)
{
    auto rt = make_runtime(1);
    auto r = rt->block_on([]() -> Awaitable<void> {
        throw std::runtime_error("oops");
        co_return;
    }());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "task failed: oops");
}

// Dropping the runtime destroys tasks where they wait: their handles report
// the cancellation, and what they owned is released (the mailbox closes).
TEST(Runtime, DroppingTheRuntimeCancelsWaitingTasksAndReleasesWhatTheyHold)
{
    auto rt = make_runtime();
    auto [tx, rx] = mailbox<int>(1);
    CancellationToken never;
    auto waiting = rt->spawn([](Receiver<int> rx, CancellationToken never) -> Awaitable<int> {
        auto next = co_await select(rx, never);
        co_return static_cast<int>(next.index());
    }(std::move(rx), never));
    auto sleeping = rt->spawn(wait_for_condition([] { return false; }, 1h, 1h));
    // Let both reach their waits.
    EXPECT_TRUE(rt->block_on([]() -> Awaitable<void> { co_return; }()));
    rt.reset();
    auto r = waiting.join_blocking();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "task was cancelled");
    EXPECT_FALSE(sleeping.join_blocking());
    EXPECT_TRUE(tx.is_closed());
    // Waking what used to wait is harmless now.
    never.cancel();
    EXPECT_FALSE(tx.try_send(1));
}

TEST(Runtime, TaskAwaitsAnotherTask)
{
    auto rt = make_runtime();
    auto r = rt->block_on([](boost::asio::any_io_executor ex) -> Awaitable<int> {
        auto inner = spawn(ex, []() -> Awaitable<int> { co_return 20; }());
        auto v = co_await join(std::move(inner));
        co_return v.value() + 1;
    }(rt->executor()));
    EXPECT_EQ(r.value(), 21);
}
