#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>

#include "support.hpp"

using namespace dravel_async;
using namespace dravel_async::testing;
namespace asio = boost::asio;

// A single-threaded io_context makes the order of arrival exact: after
// poll(), every started coroutine is queued in start order.
TEST(Mutex, WaitersGetTheLockInArrivalOrder)
{
    asio::io_context io;
    Mutex m;
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(io, [](Mutex& m, std::vector<int>& order, int i) -> Awaitable<void> {
            auto g = co_await lock(m);
            order.push_back(i);
        }(m, order, i), asio::detached);
        io.poll();
    }
    EXPECT_TRUE(order.empty());
    held->unlock();
    // Handed straight to the first waiter: nobody can barge in.
    EXPECT_FALSE(m.try_lock());
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(m.try_lock());
}

TEST(Mutex, ExcludesAcrossThreadsAndCoroutines)
{
    auto rt = make_runtime(3);
    Mutex m;
    int counter = 0; // deliberately unsynchronised apart from the mutex
    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.push_back(rt->spawn([](Mutex& m, int& counter) -> Awaitable<void> {
            for (int i = 0; i < 500; ++i) {
                auto g = co_await lock(m);
                int v = counter;
                counter = v + 1;
            }
        }(m, counter)));
    }
    std::thread plain([&] {
        for (int i = 0; i < 500; ++i) {
            auto g = m.lock_blocking();
            int v = counter;
            counter = v + 1;
        }
    });
    for (auto& t : tasks) EXPECT_TRUE(t.join_blocking());
    plain.join();
    EXPECT_EQ(counter, 5 * 500);
}

TEST(RwLock, ReadersShareButAWaitingWriterHoldsBackNewReaders)
{
    asio::io_context io;
    RwLock rw;
    auto r1 = rw.try_read();
    auto r2 = rw.try_read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(rw.try_write());

    std::vector<std::string> events;
    asio::co_spawn(io, [](RwLock& rw, std::vector<std::string>& ev) -> Awaitable<void> {
        auto w = co_await write(rw);
        ev.push_back("writer");
    }(rw, events), asio::detached);
    io.poll();
    asio::co_spawn(io, [](RwLock& rw, std::vector<std::string>& ev) -> Awaitable<void> {
        auto r = co_await read(rw);
        ev.push_back("late reader");
    }(rw, events), asio::detached);
    io.poll();

    EXPECT_FALSE(rw.try_read()) << "a writer is waiting";
    r1->unlock();
    io.poll();
    EXPECT_TRUE(events.empty());
    r2->unlock();
    io.run();
    EXPECT_EQ(events, (std::vector<std::string>{"writer", "late reader"}));
    EXPECT_TRUE(rw.try_write());
}

// A writer that stops waiting (its wait was cancelled) must not keep the
// readers queued behind it out.
TEST(RwLock, CancelledWriterLetsTheReadersBehindItThrough)
{
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    RwLock rw;
    auto held = rw.try_read();
    bool writer_gave_up = false;
    bool reader_in = false;
    asio::co_spawn(io, [](RwLock& rw, bool& gave_up) -> Awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
        auto r = co_await (write(rw) || timer.async_wait(asio::use_awaitable));
        gave_up = r.index() == 1;
    }(rw, writer_gave_up), asio::detached);
    io.poll();
    asio::co_spawn(io, [](RwLock& rw, bool& in) -> Awaitable<void> {
        auto r = co_await read(rw);
        in = true;
    }(rw, reader_in), asio::detached);
    io.run();
    EXPECT_TRUE(writer_gave_up);
    EXPECT_TRUE(reader_in);
    held->unlock();
    EXPECT_TRUE(rw.try_write());
}

TEST(RwLock, BlockingWriterWaitsForReaders)
{
    RwLock rw;
    auto r = rw.read_blocking();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        auto w = rw.write_blocking();
        written = true;
    });
    std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(written);
    r.unlock();
    writer.join();
    EXPECT_TRUE(written);
}
