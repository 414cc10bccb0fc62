#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;
using Kind = BroadcastRecvError::Kind;

namespace {
std::vector<int> drain(BroadcastReceiver<int>& rx)
{
    std::vector<int> out;
    while (auto r = rx.try_recv()) out.push_back(*r);
    return out;
}
} // namespace

TEST(Broadcast, ReceiverSeesOnlyItemsSentAfterItSubscribed)
{
    auto [tx, first] = broadcast<int>(8);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    auto late = tx.subscribe();
    ASSERT_EQ(tx.send(3).value(), 2u);
    EXPECT_EQ(drain(first), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain(late), (std::vector<int>{3}));
    EXPECT_EQ(late.try_recv().error().kind, Kind::Empty);
}

TEST(Broadcast, LaggingReceiverGetsTheMissedCountOnceThenTheOldestKept)
{
    struct Case {
        int sent;
        std::uint64_t missed; // 0: no lag
        std::vector<int> then;
    };
    const Case cases[] = {
        {4, 0, {0, 1, 2, 3}},   // exactly the capacity unread: nothing lost
        {5, 1, {1, 2, 3, 4}},   // one more: the oldest is gone
        {10, 6, {6, 7, 8, 9}},  // far behind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        auto [tx, rx] = broadcast<int>(4);
        for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(tx.send(i));
        if (c.missed > 0) {
            auto lag = rx.recv_blocking();
            ASSERT_FALSE(lag);
            EXPECT_EQ(lag.error().kind, Kind::Lagged);
            EXPECT_EQ(lag.error().missed, c.missed);
            EXPECT_EQ(lag.error().text(), "channel lagged by " + std::to_string(c.missed));
        }
        EXPECT_EQ(drain(rx), c.then);
    }
}

TEST(Broadcast, SendWithoutReceiverFailsAndGivesTheItemBack)
{
    auto [tx, rx] = broadcast<std::string>(4);
    rx = BroadcastReceiver<std::string>();
    EXPECT_EQ(tx.receiver_count(), 0u);
    auto r = tx.send("lost");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value, "lost");
    EXPECT_EQ(r.error().text(), "channel closed");

    auto sub = tx.subscribe();
    EXPECT_EQ(tx.send("kept").value(), 1u);
    EXPECT_EQ(sub.try_recv().value(), "kept");
}

TEST(Broadcast, ReceiversDrainWhatIsKeptAfterTheLastSenderThenSeeClosed)
{
    auto [tx, rx] = broadcast<int>(4);
    auto copy = tx;
    ASSERT_TRUE(tx.send(1));
    tx = BroadcastSender<int>();
    ASSERT_TRUE(copy.send(2));
    EXPECT_EQ(rx.try_recv().value(), 1);
    copy = BroadcastSender<int>();
    EXPECT_EQ(rx.recv_blocking().value(), 2);
    for (int i = 0; i < 2; ++i) {
        auto end = rx.recv_blocking();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().kind, Kind::Closed);
        EXPECT_EQ(end.error().text(), "channel closed");
    }
}

TEST(Broadcast, ItemIsReleasedOnceEveryReceiverReadItOrLeft)
{
    auto [tx, a] = broadcast<std::shared_ptr<int>>(4);
    auto b = tx.subscribe();
    auto item = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(item));
    EXPECT_EQ(item.use_count(), 2);
    { auto got = a.try_recv(); }
    EXPECT_EQ(item.use_count(), 2) << "b has not read it yet";
    b = BroadcastReceiver<std::shared_ptr<int>>();
    EXPECT_EQ(item.use_count(), 1);

    // Overwritten by newer items while a receiver lags: released as well.
    auto c = tx.subscribe();
    auto old = std::make_shared<int>(2);
    ASSERT_TRUE(tx.send(old));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(std::make_shared<int>(i)));
    EXPECT_EQ(old.use_count(), 1);
}

TEST(Broadcast, ResubscribeStartsAtTheCurrentEnd)
{
    auto [tx, rx] = broadcast<int>(4);
    ASSERT_TRUE(tx.send(1));
    auto again = rx.resubscribe();
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(drain(rx), (std::vector<int>{1, 2}));
    EXPECT_EQ(drain(again), (std::vector<int>{2}));
}

// The store's use: 10,000 updates, two mirrors reading concurrently on the pool.
TEST(Broadcast, CoroutineReceiversGetEveryItemInOrder)
{
    constexpr int count = 10'000;
    auto rt = make_runtime(3);
    auto [tx, first] = broadcast<int>(count);
    auto reader = [](BroadcastReceiver<int> rx) -> Awaitable<int> {
        int expected = 0;
        for (;;) {
            auto r = co_await recv(rx);
            if (!r) {
                EXPECT_EQ(r.error().kind, Kind::Closed);
                co_return expected;
            }
            EXPECT_EQ(*r, expected);
            ++expected;
        }
    };
    auto second = tx.subscribe();
    auto a = rt->spawn(reader(std::move(first)));
    auto b = rt->spawn(reader(std::move(second)));
    for (int i = 0; i < count; ++i) ASSERT_TRUE(tx.send(i));
    tx = BroadcastSender<int>();
    EXPECT_EQ(a.join_blocking().value(), count);
    EXPECT_EQ(b.join_blocking().value(), count);
}

TEST(Broadcast, BlockingReceiveWakesOnSendFromAnotherThread)
{
    auto [tx, rx] = broadcast<int>(2);
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(tx.send(42));
    });
    EXPECT_EQ(rx.recv_blocking().value(), 42);
    sender.join();
    EXPECT_EQ(rx.recv_blocking().error().kind, Kind::Closed);
    EXPECT_EQ(rx.recv_until(Clock::now() + 1ms)->error().kind, Kind::Closed);
}
