#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;

TEST(CancellationToken, ParentCancelsItsDescendantsButNotTheOtherWayRound)
{
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    grandchild.cancel();
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());

    child.cancel();
    EXPECT_FALSE(root.is_cancelled());
    EXPECT_FALSE(sibling.is_cancelled());

    auto other = root.child();
    root.cancel();
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_TRUE(other.is_cancelled());
    EXPECT_TRUE(other.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CopiesShareTheFlag)
{
    CancellationToken a;
    CancellationToken b = a;
    b.cancel();
    EXPECT_TRUE(a.is_cancelled());
}

// Many short-lived children of a long-lived token (one per task) must all
// still be reached after the dead ones were swept out.
TEST(CancellationToken, ChildrenMadeAfterManyDeadOnesStillFollowTheParent)
{
    CancellationToken root;
    for (int i = 0; i < 1000; ++i) (void)root.child();
    auto kept1 = root.child();
    for (int i = 0; i < 1000; ++i) (void)root.child();
    auto kept2 = root.child();
    root.cancel();
    EXPECT_TRUE(kept1.is_cancelled());
    EXPECT_TRUE(kept2.is_cancelled());
}

TEST(CancellationToken, BlockingWaitWakesOnCancelFromAnotherThreadAndTimesOut)
{
    CancellationToken parent;
    auto child = parent.child();
    EXPECT_FALSE(child.wait_blocking_for(1ms));
    std::thread canceller([&] {
        std::this_thread::sleep_for(2ms);
        parent.cancel();
    });
    child.wait_blocking();
    canceller.join();
    EXPECT_TRUE(child.wait_blocking_for(0ms));
}

TEST(CancellationToken, AsyncWaitCompletesOnCancelAndAtOnceWhenCancelledAlready)
{
    auto rt = make_runtime();
    CancellationToken parent;
    auto waiting = rt->spawn([](CancellationToken t) -> Awaitable<bool> {
        co_await wait(t);
        co_return t.is_cancelled();
    }(parent.child()));
    std::this_thread::sleep_for(2ms);
    parent.cancel();
    EXPECT_EQ(waiting.join_blocking().value(), true);
    EXPECT_TRUE(rt->block_on(wait(parent)));
}

// The orderly stop of an actor: the handle requests, the loop finishes and
// completes; the two tokens never affect each other.
TEST(ShutdownSignal, ActorLoopStopsOnRequestAndCompletes)
{
    auto rt = make_runtime();
    ShutdownSignal signal;
    auto [tx, rx] = mailbox<int>(8);
    std::atomic<int> handled{0};
    rt->spawn_detached([](Receiver<int> rx, ShutdownSignal signal, std::atomic<int>& handled) -> Awaitable<void> {
        for (;;) {
            auto next = co_await select(rx, signal.requested);
            if (next.index() == 1) break;
            if (!std::get<0>(next)) break;
            ++handled;
        }
        signal.complete();
    }(std::move(rx), signal, handled));

    ASSERT_TRUE(tx.send_blocking(1));
    EXPECT_FALSE(signal.completed.is_cancelled());
    auto stop = rt->spawn([](ShutdownSignal s) -> Awaitable<void> {
        s.request();
        co_await wait_completed(s);
    }(signal));
    EXPECT_TRUE(stop.join_blocking());
    EXPECT_TRUE(signal.requested.is_cancelled());
    EXPECT_TRUE(signal.completed.is_cancelled());
}

TEST(ShutdownSignal, TokensAreIndependent)
{
    ShutdownSignal s;
    s.complete();
    EXPECT_FALSE(s.requested.is_cancelled());
    s.wait_completed_blocking();
    ShutdownSignal t;
    t.request();
    EXPECT_FALSE(t.completed.is_cancelled());
    t.wait_blocking();
}
