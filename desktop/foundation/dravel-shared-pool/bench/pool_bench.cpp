// 1080p NV12 frames through the pool (hand-out, copy in, consumer view,
// both returned) beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unistd.h>
#include <vector>

#include "dravel_shared_pool/pool.hpp"

using namespace dravel_shared_pool;

namespace {

constexpr std::size_t kFrame = 1920 * 1080 * 3 / 2;

void BM_PlainCopy1080pNv12(benchmark::State& state)
{
    std::vector<std::byte> src(kFrame, std::byte{7});
    std::vector<std::byte> dst(kFrame);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrame);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame));
}
BENCHMARK(BM_PlainCopy1080pNv12);

void BM_PoolFrame1080pNv12(benchmark::State& state)
{
    std::vector<std::byte> src(kFrame, std::byte{7});
    ProducerPool producer(ProducerPoolOptions{0, "bench" + std::to_string(::getpid()), false});
    ConsumerPool consumer;
    for (auto _ : state) {
        auto buffer = producer.allocate(kFrame);
        if (!buffer) {
            state.SkipWithError(buffer.error().display().c_str());
            break;
        }
        std::memcpy(buffer->as_mut_slice().data(), src.data(), kFrame);
        const SharedBufferRef ref = buffer->shared_ref();
        { auto returned = std::move(*buffer); }
        auto view = consumer.get(ref);
        if (!view || !*view) {
            state.SkipWithError("no view");
            break;
        }
        benchmark::DoNotOptimize((*view)->as_slice().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame));
}
BENCHMARK(BM_PoolFrame1080pNv12);

} // namespace
