#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <dravel_async/runtime.hpp>

#include "dravel_task/executor/in_process.hpp"
#include "dravel_task/executor/scoped_worker.hpp"
#include "test_kinds.hpp"

using namespace dravel_task::task;
using namespace dravel_task::executor;
using namespace std::chrono_literals;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;

namespace {

SharedRequest echo(TaskRequestId id, EchoArgs args, TaskPriority p = TaskPriority::Normal)
{
    auto hash = *Typed<EchoTask>::request_hash(args);
    return Typed<EchoTask>::build_request(id, std::move(args), hash, p);
}

SharedRequest echo(TaskRequestId id, std::string text, std::uint32_t delay_ms = 0,
                   TaskPriority p = TaskPriority::Normal)
{
    EchoArgs args;
    args.text = std::move(text);
    args.delay_ms = delay_ms;
    return echo(id, std::move(args), p);
}

template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 5000ms)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

std::string text_of(const Outcome& o)
{
    if (!o) return error_text(o.error());
    return (*Typed<EchoTask>::downcast_result(*o))->text;
}

struct Pool {
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 4});
    std::pair<UpdateSender, dravel_async::Receiver<UpdateMessage>> updates = dravel_async::mailbox<UpdateMessage>(16);
    std::shared_ptr<ScopedWorker> executor;

    explicit Pool(ScopedWorker::Options options = {})
        : executor(in_process_executor(rt->executor(), rt->blocking_pool(), updates.first, options))
    {
    }
    dravel_async::JoinHandle<Outcome> run(SharedRequest r) { return rt->spawn(executor->execute(std::move(r))); }
};

} // namespace

TEST(ScopedWorker, AtMostMaxConcurrencyWorkersPerAffinity)
{
    Pool pool;
    std::vector<dravel_async::JoinHandle<Outcome>> runs;
    for (int i = 0; i < 10; ++i) runs.push_back(pool.run(echo(i + 1, "r" + std::to_string(i), 40)));
    std::size_t most = 0;
    std::vector<std::string> texts;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most, pool.executor->worker_count());
            std::this_thread::sleep_for(1ms);
        }
    });
    for (auto& r : runs) texts.push_back(text_of(*r.join_blocking()));
    done = true;
    watch.join();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(texts[i], "r" + std::to_string(i));
    EXPECT_LE(most, 2u);
    EXPECT_GE(most, 1u);

    // Idle workers go a little more than a second after their last run.
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return pool.executor->worker_count() == 0; }, 6000ms));
    const auto idle = std::chrono::steady_clock::now() - ended;
    EXPECT_GE(idle, 900ms);
    EXPECT_LE(idle, 4000ms);  // 1 s of idleness plus at most one sweep period, and a loaded machine
}

TEST(ScopedWorker, TheMostUrgentWaitingRequestGoesFirst)
{
    ScopedWorker::Options one;
    one.max_workers = 1;
    Pool pool(one);
    auto first = pool.run(echo(1, "urgency-first", 150));
    ASSERT_TRUE(eventually([&] { return pool.executor->worker_count() == 1; }));
    std::this_thread::sleep_for(20ms);
    auto low = pool.run(echo(2, "urgency-low", 0, TaskPriority::Low));
    auto background = pool.run(echo(3, "urgency-background", 0, TaskPriority::Background));
    auto critical = pool.run(echo(4, "urgency-critical", 0, TaskPriority::Critical));
    for (auto* h : {&first, &low, &background, &critical}) h->join_blocking();
    std::vector<std::string> order;
    for (const auto& t : dravel_task_test::echo_started()) {
        if (t.rfind("urgency-", 0) == 0) order.push_back(t.substr(8));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "critical", "low", "background"}));
}

TEST(ScopedWorker, CancelARunningOrAQueuedRequest)
{
    ScopedWorker::Options one;
    one.max_workers = 1;
    Pool pool(one);
    const int runs_before = dravel_task_test::echo_runs();
    auto running = pool.run(echo(1, "long", 5000));
    ASSERT_TRUE(eventually([&] { return dravel_task_test::echo_runs() == runs_before + 1; }));
    auto queued = pool.run(echo(2, "queued", 0));
    std::this_thread::sleep_for(20ms);
    pool.rt->block_on([](ScopedWorker* e) -> Awaitable<int> {
        co_await e->cancel(2);
        co_await e->cancel(1);
        co_return 0;
    }(pool.executor.get()));
    EXPECT_EQ(text_of(*queued.join_blocking()), "cancelled");
    EXPECT_EQ(text_of(*running.join_blocking()), "cancelled");
    // The queued one never ran.
    EXPECT_EQ(dravel_task_test::echo_runs(), runs_before + 1);
}

TEST(ScopedWorker, ACrashedRunReportsCrashedAndTheNextRuns)
{
    Pool pool;
    EchoArgs crash;
    crash.text = "c";
    crash.crash = true;
    EXPECT_EQ(text_of(*pool.run(echo(1, crash)).join_blocking()), "crashed");
    EchoArgs fail;
    fail.text = "f";
    fail.fail = true;
    EXPECT_EQ(text_of(*pool.run(echo(2, fail)).join_blocking()), "other echo failed: f");
    EXPECT_EQ(text_of(*pool.run(echo(3, "ok")).join_blocking()), "ok");
}

TEST(ScopedWorker, UpdatesCarryTheRequestId)
{
    Pool pool;
    EchoArgs args;
    args.text = "u";
    args.updates = 3;
    EXPECT_EQ(text_of(*pool.run(echo(42, args)).join_blocking()), "u");
    for (int i = 1; i <= 3; ++i) {
        auto m = pool.updates.second.try_recv();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->request_id, 42u);
        auto u = Typed<EchoTask>::downcast_update(m->update);
        ASSERT_TRUE(u);
        EXPECT_DOUBLE_EQ(std::get<dravel_task_test::EchoUpdate::Progress>(u->value).percentage, i / 3.0);
    }
}

namespace {

// Workers that answer at once; the first one dies after its run.
struct FakeWorker final : TaskWorker {
    int number;
    std::atomic<bool> alive{true};
    bool dies_after_run;
    explicit FakeWorker(int n, bool dies) : number(n), dies_after_run(dies) {}
    std::string display() const override { return "[Fake " + std::to_string(number) + "]"; }
    bool matches(const TaskRequest&) const override { return true; }
    bool is_busy() const override { return false; }
    Clock::time_point last_activity() const override { return Clock::now(); }
    Awaitable<Outcome> execute(SharedRequest r) override
    {
        if (!alive) co_return tl::unexpected(other_error("service is already terminated"));
        if (dies_after_run) alive = false;
        co_return Typed<EchoTask>::make_result({"worker " + std::to_string(number)});
    }
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId) override { co_return dravel_error::Result<void>{}; }
    bool is_alive() const override { return alive; }
};

struct FakeSpawner final : TaskWorkerSpawner {
    std::atomic<int> calls{0};
    Awaitable<dravel_error::Result<SharedWorker>> spawn(const TaskRequest&) override
    {
        const int n = ++calls;
        if (n == 1) co_return dravel_error::fail("no process today");
        SharedWorker w = std::make_shared<FakeWorker>(n, n == 2);
        co_return w;
    }
};

} // namespace

TEST(ScopedWorker, FailedSpawnsRetryAndEndedWorkersLeaveThePool)
{
    auto rt = *dravel_async::Runtime::start({.worker_threads = 2});
    auto spawner = std::make_shared<FakeSpawner>();
    auto executor = ScopedWorker::create(rt->executor(), spawner, [](std::string_view) { return true; });
    auto run = [&](TaskRequestId id) {
        return text_of(*rt->block_on(executor->execute(echo(id, "x"))));
    };
    // The first spawn fails; the entry waits for the next pass.
    EXPECT_EQ(run(1), "worker 2");
    // Worker 2 ended after its run: the next request gets a new worker
    // instead of "service is already terminated".
    EXPECT_EQ(run(2), "worker 3");
    EXPECT_EQ(run(3), "worker 3");
    EXPECT_EQ(spawner->calls, 3);
}

TEST(ScopedWorker, DroppingItFailsQueuedRequests)
{
    auto rt = *dravel_async::Runtime::start({.worker_threads = 2});
    auto updates = dravel_async::mailbox<UpdateMessage>(16);
    ScopedWorker::Options one;
    one.max_workers = 1;
    auto executor = in_process_executor(rt->executor(), rt->blocking_pool(), updates.first, one);
    auto running = rt->spawn(executor->execute(echo(1, "long", 200)));
    ASSERT_TRUE(eventually([&] { return executor->worker_count() == 1; }));
    std::this_thread::sleep_for(20ms);
    auto queued = rt->spawn(executor->execute(echo(2, "queued")));
    std::this_thread::sleep_for(20ms);
    executor.reset();
    EXPECT_EQ(text_of(*queued.join_blocking()), "other Failed to receive result from worker: channel closed");
    // A run already given to a worker goes on to its end.
    EXPECT_EQ(text_of(*running.join_blocking()), "long");
}
