#include <csignal>

#include <dravel_task/manager.hpp>

#include "support.hpp"
#include "tasks/executor/process.hpp"
#include "test_kinds.hpp"

using namespace service_test;
using namespace dravel_task::task;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;

namespace {

struct Workers {
    Main m;
    std::pair<dravel_task::executor::UpdateSender, dravel_async::Receiver<dravel_task::executor::UpdateMessage>>
        updates = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(64);
    std::shared_ptr<dravel_task::executor::ScopedWorker> executor;

    Workers()
    {
        LogCapture::instance();
        auto spawner = std::make_shared<dravel::tasks::executor::ProcessTaskWorkerSpawner>(m.ipc, updates.first);
        // This test executable is the worker program: it knows the test kinds.
        spawner->program = "/proc/self/exe";
        spawner->program = std::filesystem::read_symlink("/proc/self/exe");
        executor = dravel_task::executor::ScopedWorker::create(m.rt->executor(), spawner,
                                                               [](std::string_view) { return true; });
    }
    ~Workers()
    {
        executor.reset();
        // Released workers end their processes; wait so tests do not overlap.
        eventually([] { return task_worker_children().empty(); }, 8000ms);
    }
    dravel_async::JoinHandle<Outcome> run(SharedRequest r) { return m.rt->spawn(executor->execute(std::move(r))); }
};

SharedRequest echo(TaskRequestId id, EchoArgs args)
{
    auto hash = *Typed<EchoTask>::request_hash(args);
    return Typed<EchoTask>::build_request(id, std::move(args), hash, TaskPriority::Normal);
}

EchoArgs text(std::string t, std::uint32_t delay_ms = 0)
{
    EchoArgs a;
    a.text = std::move(t);
    a.delay_ms = delay_ms;
    return a;
}

std::string text_of(const Outcome& o)
{
    if (!o) return error_text(o.error());
    return (*Typed<EchoTask>::downcast_result(*o))->text;
}

} // namespace

TEST(ProcessWorkers, ResultsAndUpdatesComeBack)
{
    Workers w;
    EchoArgs args = text("hello");
    args.updates = 2;
    EXPECT_EQ(text_of(*w.run(echo(7, args)).join_blocking()), "hello");
    for (int i = 0; i < 2; ++i) {
        auto m = w.updates.second.recv_until(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(m && *m);
        EXPECT_EQ((*m)->request_id, 7u);
        EXPECT_TRUE(Typed<EchoTask>::downcast_update((*m)->update));
    }
    // A task that fails, and one that ends by a fatal fault, leave the
    // worker serving: the same process answers the next request.
    const auto pids = task_worker_children();
    ASSERT_EQ(pids.size(), 1u);
    EchoArgs fail = text("f");
    fail.fail = true;
    EXPECT_EQ(text_of(*w.run(echo(8, fail)).join_blocking()), "other echo failed: f");
    EchoArgs crash = text("c");
    crash.crash = true;
    EXPECT_EQ(text_of(*w.run(echo(9, crash)).join_blocking()), "crashed");
    EXPECT_EQ(text_of(*w.run(echo(10, text("after"))).join_blocking()), "after");
    EXPECT_EQ(task_worker_children(), pids);
}

TEST(ProcessWorkers, AKilledWorkerGivesCrashedOnceAndIsReplaced)
{
    Workers w;
    const auto before = LogCapture::instance().count("Process task worker crashed");
    auto running = w.run(echo(1, text("long", 30000)));
    ASSERT_TRUE(eventually([] { return task_worker_children().size() == 1; }));
    // Wait for the request to reach the process before killing it.
    std::this_thread::sleep_for(300ms);
    ::kill(task_worker_children().at(0), SIGKILL);
    EXPECT_EQ(text_of(*running.join_blocking()), "crashed");
    ASSERT_TRUE(LogCapture::instance().wait_for("Process task worker crashed, affinity [Process ({\"echo\": \"true\"})]"));
    // The dead worker left the pool: the next request gets a new process
    // rather than "service is already terminated".
    EXPECT_EQ(text_of(*w.run(echo(2, text("next"))).join_blocking()), "next");
    EXPECT_EQ(LogCapture::instance().count("Process task worker crashed") - before, 1u);
}

TEST(ProcessWorkers, CancelReachesTheProcess)
{
    Workers w;
    auto running = w.run(echo(1, text("long", 30000)));
    ASSERT_TRUE(eventually([] { return task_worker_children().size() == 1; }));
    std::this_thread::sleep_for(300ms);
    w.m.rt->block_on([](dravel_task::executor::ScopedWorker* e) -> Awaitable<int> {
        co_await e->cancel(1);
        co_return 0;
    }(w.executor.get()));
    EXPECT_EQ(text_of(*running.join_blocking()), "cancelled");
}

TEST(ProcessWorkers, TwoProcessesAtMostAndIdleOnesGo)
{
    Workers w;
    std::vector<dravel_async::JoinHandle<Outcome>> runs;
    for (int i = 0; i < 10; ++i) runs.push_back(w.run(echo(i + 1, text("r" + std::to_string(i), 100))));
    std::size_t most = 0;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most, task_worker_children().size());
            std::this_thread::sleep_for(5ms);
        }
    });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(text_of(*runs[i].join_blocking()), "r" + std::to_string(i));
    done = true;
    watch.join();
    EXPECT_EQ(most, 2u);

    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return w.executor->worker_count() == 0; }, 6000ms));
    const auto dropped = std::chrono::steady_clock::now() - ended;
    EXPECT_GE(dropped, 900ms);
    EXPECT_LE(dropped, 4000ms);
    EXPECT_TRUE(eventually([] { return task_worker_children().empty(); }, 5000ms));
}
