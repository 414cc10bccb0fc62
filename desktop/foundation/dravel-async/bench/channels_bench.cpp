#include <thread>

#include <benchmark/benchmark.h>

#include <dravel_async/runtime.hpp>

using namespace dravel_async;

// Items per second through a small mailbox between two plain threads.
static void BM_MailboxThreadToThread(benchmark::State& state)
{
    const auto capacity = static_cast<std::size_t>(state.range(0));
    constexpr int items = 100'000;
    for (auto _ : state) {
        auto [tx, rx] = mailbox<int>(capacity);
        std::thread producer([tx = std::move(tx)]() mutable {
            for (int i = 0; i < items; ++i) (void)tx.send_blocking(i);
        });
        long sum = 0;
        while (auto v = rx.recv_blocking()) sum += *v;
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_MailboxThreadToThread)->Arg(8)->Arg(1024)->UseRealTime();

// The store's fan-out: 10,000 updates to several mirrors.
static void BM_BroadcastFanOut(benchmark::State& state)
{
    const int receivers = static_cast<int>(state.range(0));
    constexpr int items = 10'000;
    for (auto _ : state) {
        auto [tx, first] = broadcast<std::shared_ptr<const int>>(items);
        std::vector<BroadcastReceiver<std::shared_ptr<const int>>> rxs;
        rxs.push_back(std::move(first));
        for (int r = 1; r < receivers; ++r) rxs.push_back(tx.subscribe());
        std::vector<std::thread> readers;
        for (auto& rx : rxs) {
            readers.emplace_back([&rx] {
                while (rx.recv_blocking()) {
                }
            });
        }
        for (int i = 0; i < items; ++i) (void)tx.send(std::make_shared<const int>(i));
        tx = {};
        for (auto& t : readers) t.join();
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(4)->UseRealTime();

// Request/reply round trips between two coroutines on the pool.
static void BM_ActorRoundTrip(benchmark::State& state)
{
    auto rt = std::move(*Runtime::start({.worker_threads = 2}));
    constexpr int rounds = 10'000;
    for (auto _ : state) {
        auto requests = mailbox<int>(8);
        auto replies = mailbox<int>(8);
        rt->spawn_detached([](Receiver<int> rx, Sender<int> tx) -> Awaitable<void> {
            while (auto v = co_await recv(rx)) co_await send(tx, *v + 1);
        }(std::move(requests.second), std::move(replies.first)));
        auto r = rt->block_on([](Sender<int> tx, Receiver<int> rx) -> Awaitable<int> {
            int v = 0;
            for (int i = 0; i < rounds; ++i) {
                co_await send(tx, v);
                v = *co_await recv(rx);
            }
            co_return v;
        }(std::move(requests.first), std::move(replies.second)));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_ActorRoundTrip)->UseRealTime();
