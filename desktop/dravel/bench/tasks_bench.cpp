// What users feel of the task system: how long a service process takes
// from its start to Ready, how long a cached answer takes, and a task's
// round trip through a warm worker process beside the same task run in this
// process. Started with "service ..." this executable is a service process
// itself (it knows the task system's test kinds).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <dravel_async/runtime.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_log/logger.hpp>
#include <dravel_task/executor/in_process.hpp>
#include <dravel_task/manager.hpp>

#include "entry.hpp"
#include "service/handle.hpp"
#include "tasks/actors/cache.hpp"
#include "tasks/executor/process.hpp"
#include "test_kinds.hpp"

using namespace dravel_task::task;
using dravel_task_test::ColorArgs;
using dravel_task_test::ColorTask;
using dravel_task_test::EchoArgs;
using dravel_task_test::EchoTask;
namespace fs = std::filesystem;

namespace {

fs::path private_dir()
{
    char tmpl[] = "/tmp/dravel-tasks-bench-XXXXXX";
    return ::mkdtemp(tmpl);
}

struct Main {
    fs::path dir = private_dir();
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 2});
    dravel::ipc::IpcManager ipc =
        *dravel::ipc::IpcManager::start(rt->executor(), dravel::ipc::IpcAddress::file_path(dir / "main.sock"));
    ~Main()
    {
        rt.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_ServiceSpawnToReady(benchmark::State& state)
{
    Main m;
    for (auto _ : state) {
        auto handle = m.rt->block_on([](dravel::ipc::IpcManager ipc) -> Awaitable<std::shared_ptr<dravel::service::handle::ServiceHandle>> {
            dravel::service::handle::SpawnOptions options;
            options.name = "task_worker";
            options.args = dravel_json::Value::empty_object();
            auto h = co_await dravel::service::handle::ServiceHandle::spawn(std::move(options), std::move(ipc));
            if (!h) co_return nullptr;
            co_return std::make_shared<dravel::service::handle::ServiceHandle>(std::move(*h));
        }(m.ipc));
        if (!handle || !*handle) {
            state.SkipWithError("spawn failed");
            return;
        }
        while ((*handle)->status().kind != dravel::service::handle::ServiceStatus::Kind::Ready) {
            if ((*handle)->status().exited()) {
                state.SkipWithError("the service ended");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        m.rt->block_on((*handle)->terminate(std::chrono::seconds(3)));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ServiceSpawnToReady)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

SharedRequest color(TaskRequestId id)
{
    return Typed<ColorTask>::build_request(id, ColorArgs::Red, *Typed<ColorTask>::request_hash(ColorArgs::Red),
                                           TaskPriority::Low);
}

void BM_CacheHit(benchmark::State& state)
{
    const auto base = private_dir();
    auto rt = *dravel_async::Runtime::start({.worker_threads = 2});
    auto cache = dravel::tasks::actors::cache::spawn(
        rt->executor(), rt->blocking_pool(),
        dravel::tasks::actors::cache::CacheOptions{.cache_dir = base, .version = "bench", .scope = "prod"});
    while (cache->version_dir().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto updates = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(16);
    TaskManager manager(cache, {dravel_task::executor::in_process_executor(rt->executor(), rt->blocking_pool(), updates.first)});
    if (!*rt->block_on(manager.run<ColorTask>(color(1)))) state.SkipWithError("first run failed");
    const int runs = dravel_task_test::color_runs();
    TaskRequestId id = 2;
    for (auto _ : state) {
        auto r = rt->block_on(manager.run<ColorTask>(color(id++)));
        if (!r || !*r) state.SkipWithError("cached run failed");
    }
    if (dravel_task_test::color_runs() != runs) state.SkipWithError("the cache did not answer");
    rt.reset();
    fs::remove_all(base);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

SharedRequest echo(TaskRequestId id)
{
    EchoArgs args;
    args.text = "round trip";
    return Typed<EchoTask>::build_request(id, args, *Typed<EchoTask>::request_hash(args), TaskPriority::Normal);
}

void round_trips(benchmark::State& state, const std::shared_ptr<Executor>& executor, dravel_async::Runtime& rt)
{
    TaskManager manager(nullptr, {executor});
    TaskRequestId id = 1;
    // Warm: the first request starts the worker.
    rt.block_on(manager.run<EchoTask>(echo(id++)));
    for (auto _ : state) {
        auto r = rt.block_on(manager.run<EchoTask>(echo(id++)));
        if (!r || !*r) state.SkipWithError("run failed");
    }
}

void BM_RoundTripWarmWorkerProcess(benchmark::State& state)
{
    Main m;
    auto updates = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(16);
    auto spawner = std::make_shared<dravel::tasks::executor::ProcessTaskWorkerSpawner>(m.ipc, updates.first);
    spawner->program = fs::read_symlink("/proc/self/exe");
    auto executor = dravel_task::executor::ScopedWorker::create(m.rt->executor(), spawner, [](std::string_view) { return true; });
    round_trips(state, executor, *m.rt);
}
BENCHMARK(BM_RoundTripWarmWorkerProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RoundTripInProcess(benchmark::State& state)
{
    auto rt = *dravel_async::Runtime::start({.worker_threads = 2});
    auto updates = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(16);
    round_trips(state, dravel_task::executor::in_process_executor(rt->executor(), rt->blocking_pool(), updates.first), *rt);
}
BENCHMARK(BM_RoundTripInProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "service") return dravel::main(argc, argv);
    char tmpl[] = "/tmp/dravel-tasks-bench-home-XXXXXX";
    const std::string home = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::unsetenv("DRAVEL_LOG_SESSION_ID");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
