#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

// Long periods keep these exact: nothing but the immediate ticks can be due.
TEST(Interval, FirstTickIsImmediateAndTheNextOneIsAPeriodLater)
{
    const auto start = Clock::now();
    Interval every(1h, start);
    EXPECT_EQ(every.tick_blocking(), start);
    EXPECT_EQ(every.poll(), std::nullopt);
    EXPECT_EQ(every.next_due(), start + 1h);
}

TEST(Interval, TicksMissedWhileBusyComeBackToBackOnePeriodApart)
{
    const auto start = Clock::now() - 3h - 1min;
    Interval every(1h, start);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(every.poll(), start + i * 1h) << i;
    EXPECT_EQ(every.poll(), std::nullopt);
}

TEST(Interval, BlockingTickWaitsForTheNextDueTime)
{
    Interval every(2ms);
    const auto first = every.tick_blocking();
    const auto second = every.tick_blocking();
    EXPECT_EQ(second - first, 2ms);
    EXPECT_GE(Clock::now(), second);
}

TEST(Interval, AsyncTickOnThePool)
{
    auto rt = make_runtime();
    auto ticks = rt->block_on([]() -> Awaitable<std::vector<Clock::time_point>> {
        Interval every(2ms);
        std::vector<Clock::time_point> out;
        for (int i = 0; i < 3; ++i) out.push_back(co_await tick(every));
        co_return out;
    }());
    ASSERT_TRUE(ticks);
    ASSERT_EQ(ticks->size(), 3u);
    EXPECT_EQ((*ticks)[1] - (*ticks)[0], 2ms);
    EXPECT_EQ((*ticks)[2] - (*ticks)[1], 2ms);
    EXPECT_GE(Clock::now(), (*ticks)[2]);
}
