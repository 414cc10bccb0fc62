#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(Select, StartsAtARandomSourceSoEveryReadySourceGetsTurns)
{
    seed_select(7);
    CancellationToken a;
    CancellationToken b;
    CancellationToken c;
    a.cancel();
    b.cancel();
    c.cancel();
    int wins[3] = {0, 0, 0};
    for (int i = 0; i < 300; ++i) ++wins[try_select(a, b, c)->index()];
    for (int w : wins) EXPECT_GT(w, 50);
}

// A source that is always ready (a flood of ticks) must not starve a mailbox,
// and nothing is taken from a source that did not win.
TEST(Select, AnAlwaysReadySourceDoesNotStarveTheOthersAndLosersKeepTheirItems)
{
    seed_select(11);
    Interval flood(1h, Clock::now() - 1000h);
    auto [tx, rx] = mailbox<int>(100);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.try_send(i));
    int next = 0;
    int ticks = 0;
    for (int round = 0; round < 150; ++round) {
        auto r = select_blocking(flood, rx);
        if (r.index() == 0) {
            ++ticks;
        } else {
            EXPECT_EQ(std::get<1>(r), std::optional<int>(next));
            ++next;
        }
    }
    EXPECT_GT(next, 40);
    EXPECT_GT(ticks, 40);
    EXPECT_EQ(static_cast<int>(rx.size()), 100 - next);
}

TEST(Select, YieldsEachSourceKind)
{
    auto [mtx, mrx] = mailbox<int>(1);
    auto [btx, brx] = broadcast<int>(1);
    auto [otx, orx] = oneshot<int>();
    CancellationToken token;
    Interval later(1h, Clock::now() + 1h);

    EXPECT_EQ(try_select(mrx, brx, orx, token, later), std::nullopt);

    ASSERT_TRUE(btx.send(1));
    ASSERT_TRUE(btx.send(2));
    auto lag = try_select(mrx, brx, orx, token, later);
    ASSERT_TRUE(lag && lag->index() == 1);
    EXPECT_EQ(std::get<1>(*lag).error().missed, 1u);
    EXPECT_EQ(std::get<1>(*try_select(mrx, brx, orx, token, later)).value(), 2);

    ASSERT_TRUE(otx.send(3));
    auto reply = try_select(mrx, brx, orx, token, later);
    ASSERT_TRUE(reply && reply->index() == 2);
    EXPECT_EQ(std::get<2>(*reply), std::optional<int>(3));

    // A mailbox whose senders are gone is ready with its end.
    mtx = Sender<int>();
    auto end = try_select(mrx, token);
    ASSERT_TRUE(end && end->index() == 0);
    EXPECT_EQ(std::get<0>(*end), std::nullopt);
}

TEST(Select, BlockingSelectWakesForAnyTimesOutAndHonoursSourceDeadlines)
{
    auto [tx, rx] = mailbox<int>(1);
    CancellationToken stop;
    EXPECT_EQ(select_blocking_until(Clock::now() + 1ms, rx, stop), std::nullopt);

    std::thread other([&] {
        std::this_thread::sleep_for(2ms);
        stop.cancel();
    });
    auto r = select_blocking(rx, stop);
    EXPECT_EQ(r.index(), 1u);
    other.join();

    // An interval's due time wakes a select that has no other news.
    auto [tx2, rx2] = mailbox<int>(1);
    Interval soon(1h, Clock::now() + 2ms);
    auto t = select_blocking_until(Clock::now() + guard, rx2, soon);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->index(), 1u);
}

TEST(Select, CoroutineSelectOverMailboxTokenAndInterval)
{
    auto rt = make_runtime();
    auto [tx, rx] = mailbox<int>(4);
    CancellationToken stop;
    std::atomic<int> sum{0};
    auto loop = rt->spawn([](Receiver<int> rx, CancellationToken stop, std::atomic<int>& sum) -> Awaitable<int> {
        Interval ticks(1ms);
        int tick_count = 0;
        for (;;) {
            auto next = co_await select(rx, stop, ticks);
            if (next.index() == 1) co_return tick_count;
            if (next.index() == 2) {
                ++tick_count;
            } else if (auto v = std::get<0>(next)) {
                sum += *v;
            }
        }
    }(std::move(rx), stop, sum));
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(tx.send_blocking(i));
    const auto limit = Clock::now() + guard;
    while (sum != 55 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sum, 55);
    // The mailbox stays open: only the token can end the loop.
    stop.cancel();
    auto ticks = loop.join_blocking();
    ASSERT_TRUE(ticks);
    EXPECT_GE(*ticks, 1) << "the first tick is immediate";
}

// Items that lose the race stay in their source: many producers, one
// selecting consumer over two mailboxes, every item arrives exactly once.
TEST(Select, NothingIsLostAcrossConcurrentSources)
{
    auto rt = make_runtime(3);
    auto [atx, arx] = mailbox<int>(2);
    auto [btx, brx] = mailbox<int>(2);
    auto producer = [](Sender<int> tx, int base) -> Awaitable<void> {
        for (int i = 0; i < 300; ++i) co_await send(tx, base + i);
    };
    rt->spawn_detached(producer(std::move(atx), 0));
    rt->spawn_detached(producer(std::move(btx), 1000));
    auto consumer = rt->spawn([](Receiver<int> a, Receiver<int> b) -> Awaitable<std::vector<int>> {
        std::vector<int> seen;
        bool a_open = true;
        bool b_open = true;
        while (a_open || b_open) {
            if (a_open && b_open) {
                auto r = co_await select(a, b);
                auto& v = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
                if (v) seen.push_back(*v); else (r.index() == 0 ? a_open : b_open) = false;
            } else {
                auto v = co_await recv(a_open ? a : b);
                if (v) seen.push_back(*v); else (a_open ? a_open : b_open) = false;
            }
        }
        co_return seen;
    }(std::move(arx), std::move(brx)));
    auto seen = consumer.join_blocking();
    ASSERT_TRUE(seen);
    std::sort(seen->begin(), seen->end());
    std::vector<int> expected;
    for (int i = 0; i < 300; ++i) expected.push_back(i);
    for (int i = 0; i < 300; ++i) expected.push_back(1000 + i);
    EXPECT_EQ(*seen, expected);
}
