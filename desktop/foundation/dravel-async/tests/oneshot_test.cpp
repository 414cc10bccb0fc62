#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(Oneshot, DeliversOneValueThenReportsTheEnd)
{
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    ASSERT_TRUE(tx.send("reply"));
    EXPECT_EQ(rx.try_recv().value(), "reply");
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
    // A spent sender gives the value back.
    auto again = tx.send("twice");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "twice");
}

TEST(Oneshot, SenderDroppedWithoutValueEndsTheWait)
{
    auto [tx, rx] = oneshot<int>();
    std::thread actor([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(2ms);
        // The request is dropped unanswered.
    });
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
    actor.join();
}

TEST(Oneshot, SendToAGoneReceiverGivesTheValueBack)
{
    auto [tx, rx] = oneshot<std::unique_ptr<int>>();
    EXPECT_FALSE(tx.is_closed());
    rx = OneshotReceiver<std::unique_ptr<int>>();
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(std::make_unique<int>(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(*r.error(), 5);
}

TEST(Oneshot, TimedReceiveGivesUp)
{
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.recv_until(Clock::now() + 1ms), std::nullopt);
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(rx.recv_until(Clock::now() + guard), std::optional<std::optional<int>>(3));
}

// The request/reply shape of the actors: a request carries the reply sender.
TEST(Oneshot, ActorAnswersARequestThroughItsMailbox)
{
    struct Request {
        int question;
        OneshotSender<int> reply;
    };
    auto rt = make_runtime();
    auto [tx, rx] = mailbox<Request>(8);
    rt->spawn_detached([](Receiver<Request> rx) -> Awaitable<void> {
        while (auto req = co_await recv(rx)) req->reply.send(req->question * 2);
    }(std::move(rx)));
    auto asker = rt->spawn([](Sender<Request> tx) -> Awaitable<std::optional<int>> {
        // Neither a structured binding nor a braced temporary inside the
        // co_await: g++ 12 miscompiles both in coroutines (see the README).
        auto channel = oneshot<int>();
        Request request{21, std::move(channel.first)};
        co_await send(tx, std::move(request));
        co_return co_await recv(channel.second);
    }(tx));
    EXPECT_EQ(asker.join_blocking().value(), std::optional<int>(42));
}
