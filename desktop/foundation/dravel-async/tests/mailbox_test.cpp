#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(Mailbox, TrySendReportsFullThenClosedWithTheItemBack)
{
    auto [tx, rx] = mailbox<std::string>(1);
    ASSERT_TRUE(tx.try_send("a"));

    auto full = tx.try_send("b");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_full());
    EXPECT_EQ(full.error().value, "b");
    EXPECT_EQ(full.error().text(), "Full(..)");

    rx = Receiver<std::string>();
    auto closed = tx.try_send("c");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is_closed());
    EXPECT_EQ(closed.error().value, "c");
    EXPECT_EQ(closed.error().text(), "Closed(..)");
    EXPECT_TRUE(tx.is_closed());
}

TEST(Mailbox, QueuedItemsAreDeliveredAfterTheLastSenderIsGoneThenClosed)
{
    auto [tx, rx] = mailbox<int>(4);
    {
        Sender<int> copy = tx;
        ASSERT_TRUE(copy.try_send(1));
        ASSERT_TRUE(tx.try_send(2));
        tx = Sender<int>();
        // One copy still alive: the mailbox is only empty, not closed.
        ASSERT_TRUE(copy.try_send(3));
    }
    EXPECT_EQ(rx.recv_blocking(), 1);
    EXPECT_EQ(rx.recv_blocking(), 2);
    EXPECT_EQ(rx.try_recv().value(), 3);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST(Mailbox, TryRecvOnAnEmptyOpenMailboxIsEmpty)
{
    auto [tx, rx] = mailbox<int>(2);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    EXPECT_EQ(rx.recv_until(Clock::now() + 1ms), std::nullopt);
}

TEST(Mailbox, BlockingSendWaitsForRoomAndKeepsOrder)
{
    auto [tx, rx] = mailbox<int>(2);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send_blocking(i));
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv_blocking(), i);
    producer.join();
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST(Mailbox, WaitingSendFailsWhenTheReceiverGoes)
{
    auto [tx, rx] = mailbox<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
        waiting = true;
        auto r = tx.send_blocking(2);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().value, 2);
        EXPECT_EQ(r.error().text(), "channel closed");
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(5ms);
    rx = Receiver<int>();
    producer.join();
}

TEST(Mailbox, DroppingTheReceiverReleasesQueuedItems)
{
    auto [tx, rx] = mailbox<std::shared_ptr<int>>(4);
    auto item = std::make_shared<int>(7);
    ASSERT_TRUE(tx.try_send(item));
    EXPECT_EQ(item.use_count(), 2);
    rx = Receiver<std::shared_ptr<int>>();
    EXPECT_EQ(item.use_count(), 1);
}

// A queued item may hold a sender of its own mailbox (a request that carries
// a way to reach its actor again); dropping it must not deadlock.
TEST(Mailbox, QueuedItemHoldingASenderOfTheSameMailboxCanBeDropped)
{
    struct Loop {
        Sender<Loop> back;
    };
    auto [tx, rx] = mailbox<Loop>(2);
    ASSERT_TRUE(tx.try_send(Loop{tx}));
    tx = Sender<Loop>();
    rx = Receiver<Loop>();
    SUCCEED();
}

TEST(Mailbox, CoroutinesOnThePoolExchangeEverythingInOrderPerProducer)
{
    auto rt = make_runtime(3);
    auto [tx, rx] = mailbox<std::pair<int, int>>(4);
    constexpr int producers = 3;
    constexpr int per_producer = 500;
    std::vector<JoinHandle<void>> handles;
    for (int p = 0; p < producers; ++p) {
        handles.push_back(rt->spawn([](Sender<std::pair<int, int>> tx, int p) -> Awaitable<void> {
            for (int i = 0; i < per_producer; ++i) {
                auto r = co_await send(tx, std::pair{p, i});
                EXPECT_TRUE(r);
            }
        }(tx, p)));
    }
    tx = {};
    auto consumer = rt->spawn([](Receiver<std::pair<int, int>> rx) -> Awaitable<std::vector<int>> {
        std::vector<int> next(producers, 0);
        while (auto item = co_await recv(rx)) {
            auto [p, i] = *item;
            EXPECT_EQ(i, next[p]) << "producer " << p;
            next[p] = i + 1;
        }
        co_return next;
    }(std::move(rx)));
    auto next = consumer.join_blocking();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, std::vector<int>(producers, per_producer));
    for (auto& h : handles) EXPECT_TRUE(h.join_blocking());
}

TEST(Mailbox, AsyncSendFailsWithChannelClosedOnceTheReceiverIsGone)
{
    auto rt = make_runtime();
    auto [tx, rx] = mailbox<int>(1);
    ASSERT_TRUE(tx.try_send(0));
    auto sending = rt->spawn([](Sender<int> tx) -> Awaitable<std::string> {
        auto r = co_await send(tx, 1);
        co_return r ? std::string("sent") : r.error().text();
    }(tx));
    std::this_thread::sleep_for(5ms);
    rx = Receiver<int>();
    auto r = sending.join_blocking();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "channel closed");
}

// Threads and coroutines share one mailbox: a plain thread blocks on it while
// coroutines feed it.
TEST(Mailbox, PlainThreadReceivesFromCoroutines)
{
    auto rt = make_runtime();
    auto [tx, rx] = mailbox<int>(1);
    rt->spawn_detached([](Sender<int> tx) -> Awaitable<void> {
        for (int i = 0; i < 50; ++i) co_await send(tx, i);
    }(std::move(tx)));
    int expected = 0;
    while (auto v = rx.recv_blocking()) EXPECT_EQ(*v, expected++);
    EXPECT_EQ(expected, 50);
}

TEST(Mailbox, MovedFromReceiverReadsAsClosed)
{
    auto [tx, rx] = mailbox<int>(1);
    Receiver<int> taken = std::move(rx);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
    auto rt = make_runtime(1);
    EXPECT_EQ(rt->block_on(recv(rx)).value(), std::nullopt);
    ASSERT_TRUE(tx.try_send(1)) << "the real receiver still takes items";
    EXPECT_EQ(taken.recv_blocking(), 1);
}
