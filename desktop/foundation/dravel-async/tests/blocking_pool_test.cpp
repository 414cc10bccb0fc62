#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>
#include <dravel_error/fatal.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(BlockingPool, RunsJobsOnNamedThreadsAndReturnsTheirValues)
{
    BlockingPool pool({.thread_name = "test-blocking"});
    auto h = pool.spawn([] { return dravel_error::thread_name(); });
    EXPECT_EQ(h.join_blocking().value(), "test-blocking");
    auto v = pool.spawn([] {});
    EXPECT_TRUE(v.join_blocking());
}

TEST(BlockingPool, AFailingJobEndsOnlyItselfWithItsReason)
{
    BlockingPool pool;
    struct Case {
        std::function<int()> body;
        std::string error;
    };
    const Case cases[] = {
        {[]() -> int { dravel_error::fatal("disk gone"); }, "task failed: disk gone"},
        {[]() -> int { throw std::runtime_error("bad input"); }, "task failed: bad input"},
    };
    for (const auto& c : cases) {
        auto r = pool.spawn(c.body).join_blocking();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
    EXPECT_EQ(pool.spawn([] { return 1; }).join_blocking().value(), 1);
}

// Jobs beyond the thread limit wait their turn; threads are made on demand.
TEST(BlockingPool, GrowsUpToItsLimitAndQueuesBeyond)
{
    BlockingPool pool({.max_threads = 2});
    CancellationToken release;
    std::atomic<int> started{0};
    auto job = [&] {
        ++started;
        release.wait_blocking();
    };
    auto a = pool.spawn(job);
    auto b = pool.spawn(job);
    auto c = pool.spawn(job);
    const auto limit = Clock::now() + guard;
    while (started < 2 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(pool.thread_count(), 2u);
    release.cancel();
    EXPECT_TRUE(a.join_blocking());
    EXPECT_TRUE(b.join_blocking());
    EXPECT_TRUE(c.join_blocking());
    EXPECT_EQ(started, 3);
}

TEST(BlockingPool, IdleThreadsEnd)
{
    BlockingPool pool({.keep_alive = std::chrono::milliseconds(1)});
    EXPECT_TRUE(pool.spawn([] {}).join_blocking());
    const auto limit = Clock::now() + guard;
    while (pool.thread_count() > 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_EQ(pool.spawn([] { return 2; }).join_blocking().value(), 2);
}

TEST(BlockingPool, JobsNotStartedWhenThePoolGoesReportCancelled)
{
    JoinHandle<void> waiting;
    JoinHandle<void> running;
    CancellationToken started;
    CancellationToken release;
    std::thread releaser;
    {
        BlockingPool pool({.max_threads = 1});
        running = pool.spawn([&] {
            started.cancel();
            release.wait_blocking();
        });
        waiting = pool.spawn([] {});
        started.wait_blocking();
        releaser = std::thread([&] {
            std::this_thread::sleep_for(2ms);
            release.cancel();
        });
    }
    releaser.join();
    EXPECT_TRUE(running.join_blocking()) << "a running job is waited for";
    auto r = waiting.join_blocking();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "task was cancelled");
}

TEST(BlockingPool, CoroutineWaitsForAJobWithoutHoldingAWorker)
{
    auto rt = make_runtime(1);
    CancellationToken release;
    auto blocked = rt->spawn(run_blocking(rt->blocking_pool(), [&] {
        release.wait_blocking();
        return 5;
    }));
    // The only worker is free to run other tasks meanwhile.
    EXPECT_EQ(rt->block_on([]() -> Awaitable<int> { co_return 1; }()).value(), 1);
    release.cancel();
    auto r = blocked.join_blocking();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(), 5);
}
