#include <gtest/gtest.h>

#include <limits>

#include "dravel_time/time.hpp"

using dravel_time::Duration;
using dravel_time::Time;

TEST(TimeNow, MonotonicNanoseconds)
{
    auto a = Time::now();
    auto b = Time::now();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->timescale, 1'000'000'000);
    EXPECT_LE(a->value, b->value);
}

TEST(TimeDuration, AddAndSubtract)
{
    struct Case {
        Time start;
        Duration d;
        Time added;
        Time subtracted;
    };
    const Case cases[] = {
        {{0, 48'000}, {1, 500'000'000}, {72'000, 48'000}, {-72'000, 48'000}},
        // A tick count that truncates to zero changes nothing.
        {{10, 1'000}, {0, 1}, {10, 1'000}, {10, 1'000}},
        {{5, 1'000'000'000}, {2, 3}, {2'000'000'008, 1'000'000'000}, {-1'999'999'998, 1'000'000'000}},
        // Negative timescales accept only a zero duration.
        {{7, -1'000}, {0, 0}, {7, -1'000}, {7, -1'000}},
    };
    for (const auto& c : cases) {
        auto add = c.start.checked_add_duration(c.d);
        auto sub = c.start.checked_sub_duration(c.d);
        ASSERT_TRUE(add && sub) << c.start.debug_text();
        EXPECT_EQ(*add, c.added) << add->debug_text();
        EXPECT_EQ(*sub, c.subtracted) << sub->debug_text();
    }
}

TEST(TimeDuration, OutOfRangeTickCounts)
{
    const std::pair<Time, Duration> cases[] = {
        // 2^63 ns at timescale 1e9 is exactly the first refused count.
        {{0, 1'000'000'000}, {9'223'372'036, 854'775'808}},
        {{0, 48'000}, {std::numeric_limits<std::uint64_t>::max(), 999'999'999}},
        {{0, -1}, {0, 1'000'000'000}},
        {{0, -1'000}, {0, 1}},
    };
    for (const auto& [t, d] : cases) {
        for (auto r : {t.checked_add_duration(d), t.checked_sub_duration(d)}) {
            ASSERT_FALSE(r) << t.debug_text() << " + " << d.secs << "s " << d.nanos << "ns";
            EXPECT_EQ(r.error().display(), "out of range integral type conversion attempted");
        }
    }
    // One below 2^63 ticks still passes.
    EXPECT_TRUE((Time{0, 1'000'000'000}.checked_add_duration({9'223'372'036, 854'775'807})));
}

TEST(TimeDuration, FinalStepWrapsInsteadOfOverflowing)
{
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    auto r = Time{max, 1'000'000'000}.checked_add_duration({0, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, min);
    auto s = Time{min, 1'000'000'000}.checked_sub_duration({0, 1});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value, max);
}

TEST(TimeSub, SameAndDifferentTimescales)
{
    auto ok = Time{100, 1'000}.checked_sub(Time{40, 1'000});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (Time{60, 1'000}));

    auto bad = Time{100, 1'000}.checked_sub(Time{40, 48'000});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Timescales do not match");

    const auto min = std::numeric_limits<std::int64_t>::min();
    auto wrapped = Time{min, 1}.checked_sub(Time{1, 1});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->value, std::numeric_limits<std::int64_t>::max());
}

TEST(TimeFromNanos, RangeOfInt64)
{
    auto neg = Time::from_nanos(-5);
    ASSERT_TRUE(neg);
    EXPECT_EQ(*neg, (Time{-5, 1'000'000'000}));

    const __int128 two63 = static_cast<__int128>(1) << 63;
    EXPECT_TRUE(Time::from_nanos(two63 - 1));
    EXPECT_TRUE(Time::from_nanos(-two63));
    for (__int128 v : {two63, -two63 - 1}) {
        auto r = Time::from_nanos(v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "out of range integral type conversion attempted");
    }
}

TEST(TimeText, DebugForm)
{
    EXPECT_EQ((Time{5, 1'000}.debug_text()), "Time { value: 5, timescale: 1000 }");
    EXPECT_EQ((Time{-3, 48'000}.debug_text()), "Time { value: -3, timescale: 48000 }");
}
