#include <atomic>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(WaitForCondition, HoldsAtOnceWithoutWaitingAPoll)
{
    // A poll far longer than the guard: only the first check can succeed.
    EXPECT_TRUE(wait_for_condition_blocking([] { return true; }, 1h, 1h));
    auto rt = make_runtime();
    auto r = rt->block_on(wait_for_condition([] { return true; }, 1h, 1h));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
}

TEST(WaitForCondition, ChecksAgainEachPollUntilItHolds)
{
    std::atomic<int> calls{0};
    auto third_time = [&] { return ++calls >= 3; };
    EXPECT_TRUE(wait_for_condition_blocking(third_time, guard, 1ms));
    EXPECT_EQ(calls, 3);

    calls = 0;
    auto rt = make_runtime();
    auto r = rt->block_on(wait_for_condition(third_time, guard, 1ms));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(calls, 3);
}

TEST(WaitForCondition, TimesOutWithItsErrorText)
{
    std::atomic<int> calls{0};
    auto never = [&] {
        ++calls;
        return false;
    };
    auto blocking = wait_for_condition_blocking(never, 5ms, 1ms);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().display(), "Unable to wait for condition, timed out");
    EXPECT_GE(calls, 2);

    auto rt = make_runtime();
    auto r = rt->block_on(wait_for_condition(never, 5ms));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().display(), "Unable to wait for condition, timed out");
}
