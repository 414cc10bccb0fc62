#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <dravel_async/runtime.hpp>

#include "dravel_task/manager.hpp"
#include "test_kinds.hpp"

using namespace dravel_task::task;
using namespace std::chrono_literals;
using dravel_task_test::ColorArgs;
using dravel_task_test::ColorTask;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;

namespace {

// Holds every execution until released (or cancelled by id), then answers
// with `answer`.
class FakeExecutor final : public Executor {
public:
    std::function<Outcome(const TaskRequest&)> answer = [](const TaskRequest& r) -> Outcome {
        return Typed<EchoTask>::make_result({Typed<EchoTask>::args_of(r)->text});
    };
    std::string kind = "echo";
    dravel_async::CancellationToken release;
    std::atomic<int> executions{0};
    std::mutex mutex;
    std::vector<std::pair<TaskRequestId, TaskPriority>> raised;
    std::map<TaskRequestId, dravel_async::CancellationToken> cancels;

    bool supports(std::string_view k) const override { return k == kind || k == "color"; }
    Awaitable<Outcome> execute(SharedRequest request) override
    {
        dravel_async::CancellationToken cancelled;
        {
            std::lock_guard lock(mutex);
            cancels[request->id] = cancelled;
        }
        executions.fetch_add(1);
        auto released = release;
        auto next = co_await dravel_async::select(released, cancelled);
        if (next.index() == 1) co_return tl::unexpected(cancelled_error());
        co_return answer(*request);
    }
    Awaitable<tl::expected<void, TaskError>> set_priority(TaskRequestId id, TaskPriority p) override
    {
        std::lock_guard lock(mutex);
        raised.emplace_back(id, p);
        co_return tl::expected<void, TaskError>{};
    }
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) override
    {
        std::lock_guard lock(mutex);
        cancels[id].cancel();
        co_return dravel_error::Result<void>{};
    }
};

class FakeCache final : public TaskCache {
public:
    std::mutex mutex;
    std::map<std::string, SharedResult> entries;
    std::vector<std::string> calls;

    Awaitable<SharedResult> get(std::string hash) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("get");
        auto it = entries.find(hash);
        co_return it == entries.end() ? nullptr : it->second;
    }
    Awaitable<void> set(std::string hash, SharedResult result) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("set");
        entries[hash] = std::move(result);
        co_return;
    }
    Awaitable<void> remove(std::string hash) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("remove");
        entries.erase(hash);
        co_return;
    }
};

SharedRequest echo(TaskRequestId id, std::string text, TaskPriority p = TaskPriority::Normal)
{
    EchoArgs args;
    args.text = std::move(text);
    auto hash = *Typed<EchoTask>::request_hash(args);
    return Typed<EchoTask>::build_request(id, std::move(args), hash, p);
}

SharedRequest color(TaskRequestId id, ColorArgs c)
{
    return Typed<ColorTask>::build_request(id, c, *Typed<ColorTask>::request_hash(c), TaskPriority::Low);
}

// The text of a cancel's outcome ("ok" on success), kept out of the runtime's
// own result wrapper.
Awaitable<std::string> cancel_text(const TaskManager& m, TaskRequestId id)
{
    auto r = co_await m.cancel(id);
    co_return r ? std::string("ok") : r.error().display();
}

using EchoRun = RunResult<std::shared_ptr<const dravel_task_test::EchoResult>>;

template <class F>
bool eventually(F f)
{
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

struct Fixture {
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 2});
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<FakeCache> cache = std::make_shared<FakeCache>();
    TaskManager manager{cache, {executor}};

    dravel_async::JoinHandle<EchoRun> run(SharedRequest r) { return rt->spawn(manager.run<EchoTask>(std::move(r))); }
};

} // namespace

TEST(TaskManager, IdenticalRequestsRunOnce)
{
    Fixture f;
    auto first = f.run(echo(1, "same"));
    ASSERT_TRUE(eventually([&] { return f.executor->executions == 1; }));
    auto second = f.run(echo(2, "same"));
    auto other = f.run(echo(3, "different"));
    ASSERT_TRUE(eventually([&] { return f.executor->executions == 2; }));
    EXPECT_EQ(f.manager.running_count(), 2u);
    f.executor->release.cancel();
    auto a = first.join_blocking();
    auto b = second.join_blocking();
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ((**a)->text, "same");
    EXPECT_EQ((**b)->text, "same");
    EXPECT_EQ((**other.join_blocking())->text, "different");
    EXPECT_EQ(f.executor->executions, 2);
    EXPECT_EQ(f.manager.running_count(), 0u);
    // Echo results are never cached, so nothing asked the cache.
    EXPECT_TRUE(f.cache->calls.empty());
}

TEST(TaskManager, FailedRunFailsItsJoiners)
{
    Fixture f;
    f.executor->answer = [](const TaskRequest&) -> Outcome { return tl::unexpected(other_error("boom")); };
    auto first = f.run(echo(1, "x"));
    ASSERT_TRUE(eventually([&] { return f.executor->executions == 1; }));
    auto second = f.run(echo(2, "x"));
    ASSERT_TRUE(eventually([&] { return f.manager.running_count() == 1; }));
    std::this_thread::sleep_for(20ms);
    f.executor->release.cancel();
    auto a = *first.join_blocking();
    auto b = *second.join_blocking();
    ASSERT_FALSE(a);
    ASSERT_TRUE(a.error().task_error());
    EXPECT_EQ(a.error().display(), "other boom");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().display(), "Deduplicated task result failed echo");
    // Nothing of the failed run stays behind: the next identical request runs.
    f.executor->answer = [](const TaskRequest& r) -> Outcome { return Typed<EchoTask>::make_result({"again"}); };
    EXPECT_TRUE(*f.run(echo(3, "x")).join_blocking());
    EXPECT_EQ(f.executor->executions, 2);
}

TEST(TaskManager, MoreUrgentJoinerRaisesThePriority)
{
    Fixture f;
    auto first = f.run(echo(1, "x", TaskPriority::Normal));
    ASSERT_TRUE(eventually([&] { return f.executor->executions == 1; }));
    auto low = f.run(echo(2, "x", TaskPriority::Low));
    auto same = f.run(echo(3, "x", TaskPriority::Normal));
    auto high = f.run(echo(4, "x", TaskPriority::High));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(f.executor->mutex);
        return !f.executor->raised.empty();
    }));
    std::this_thread::sleep_for(20ms);
    f.executor->release.cancel();
    for (auto* h : {&first, &low, &same, &high}) EXPECT_TRUE(*h->join_blocking());
    std::lock_guard lock(f.executor->mutex);
    ASSERT_EQ(f.executor->raised.size(), 1u);
    EXPECT_EQ(f.executor->raised[0], std::make_pair(TaskRequestId{1}, TaskPriority::High));
}

TEST(TaskManager, CancelReachesTheStarterOnly)
{
    Fixture f;
    auto first = f.run(echo(1, "x"));
    ASSERT_TRUE(eventually([&] { return f.executor->executions == 1; }));
    auto second = f.run(echo(2, "x"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*f.rt->block_on(cancel_text(f.manager, 2)), "Task not found: 2");
    EXPECT_EQ(*f.rt->block_on(cancel_text(f.manager, 1)), "ok");
    auto a = *first.join_blocking();
    auto b = *second.join_blocking();
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().is_cancelled());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().display(), "Deduplicated task result failed echo");
    EXPECT_EQ(*f.rt->block_on(cancel_text(f.manager, 1)), "Task not found: 1");
}

TEST(TaskManager, NoExecutorForTheKind)
{
    Fixture f;
    f.executor->kind = "something else";
    for (int i = 0; i < 2; ++i) {
        auto r = *f.run(echo(1, "x")).join_blocking();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "No executor found for task echo");
        EXPECT_EQ(f.manager.running_count(), 0u);
    }
}

TEST(TaskManager, CacheAnswersAndIsKeptRight)
{
    Fixture f;
    f.executor->release.cancel();
    f.executor->answer = [](const TaskRequest& r) -> Outcome {
        return Typed<ColorTask>::make_result({*Typed<ColorTask>::args_of(r) == ColorArgs::Red ? "red" : "green"});
    };
    auto run_color = [&](SharedRequest r) { return f.rt->block_on(f.manager.run<ColorTask>(std::move(r))); };

    auto red = color(1, ColorArgs::Red);
    auto first = *run_color(red);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.cache->calls, (std::vector<std::string>{"get", "set"}));
    EXPECT_EQ(f.executor->executions, 1);

    // A cached result answers without running anything.
    auto second = *run_color(color(2, ColorArgs::Red));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->name, "red");
    EXPECT_EQ(f.executor->executions, 1);

    // A cached value of another type is removed, and the request runs.
    f.cache->entries[color(3, ColorArgs::Green)->hash] = Typed<EchoTask>::make_result({"stale"});
    f.cache->calls.clear();
    auto third = *run_color(color(3, ColorArgs::Green));
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->name, "green");
    EXPECT_EQ(f.cache->calls, (std::vector<std::string>{"get", "remove", "set"}));
    EXPECT_EQ(f.executor->executions, 2);
}

TEST(TaskManager, IdsStartAtOneAndNeverRepeat)
{
    Fixture f;
    EXPECT_EQ(*f.rt->block_on(f.manager.next_request_id()), 1u);
    std::vector<dravel_async::JoinHandle<TaskRequestId>> handles;
    for (int i = 0; i < 50; ++i) handles.push_back(f.rt->spawn(f.manager.next_request_id()));
    std::vector<TaskRequestId> ids;
    for (auto& h : handles) ids.push_back(*h.join_blocking());
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 2);
}

TEST(TaskManager, AnAbandonedRunBlocksNothing)
{
    auto executor = std::make_shared<FakeExecutor>();
    TaskManager manager(nullptr, {executor});
    {
        auto rt = *dravel_async::Runtime::start({.worker_threads = 1});
        auto lost = rt->spawn(manager.run<EchoTask>(echo(1, "x")));
        ASSERT_TRUE(eventually([&] { return executor->executions == 1; }));
        EXPECT_EQ(manager.running_count(), 1u);
        // Dropping the runtime destroys the run where it waits.
    }
    EXPECT_EQ(manager.running_count(), 0u);
    auto rt = *dravel_async::Runtime::start({.worker_threads = 1});
    executor->release.cancel();
    auto r = rt->block_on(manager.run<EchoTask>(echo(2, "x")));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(executor->executions, 2);
}
