// 1080p NV12 frames through the pool beside a plain copy of the same bytes.
// A pooled frame is: hand-out, the copy into the buffer, the buffer's return,
// the consumer's view, a read of the frame through it, the view's release.
// The plain copy is read the same way, so the difference is what the pool
// adds to the copy a producer makes anyway.
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <unistd.h>
#include <vector>

#include "dravel_shared_pool/pool.hpp"

using namespace dravel_shared_pool;

namespace {

constexpr std::size_t kFrame = 1920 * 1080 * 3 / 2;
constexpr std::size_t kPage = 4096;

// The consumer's read: one byte of every page, which is what a reader that
// finds a mapping unpopulated pays for (a fault per page), without adding a
// second full pass over the frame to both sides.
unsigned read_pages(std::span<const std::byte> frame)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < frame.size(); i += kPage) sum += static_cast<unsigned>(frame[i]);
    return sum + static_cast<unsigned>(frame.back());
}

void BM_PlainCopy1080pNv12(benchmark::State& state)
{
    std::vector<std::byte> src(kFrame, std::byte{7});
    std::vector<std::byte> dst(kFrame);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrame);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(read_pages(dst));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame));
}
BENCHMARK(BM_PlainCopy1080pNv12);

// `copy`: whether the producer writes the frame and the consumer reads it
// (false leaves only the pool's own per-frame work).
void pool_frames(benchmark::State& state, bool copy)
{
    std::vector<std::byte> src(kFrame, std::byte{7});
    // A reuse delay of 0 keeps one buffer cycling, as a steady stream does
    // once the pool holds enough buffers to cover the delay.
    ProducerPool producer(ProducerPoolOptions{0, "bench" + std::to_string(::getpid()), false});
    ConsumerPool consumer;
    for (auto _ : state) {
        auto buffer = producer.allocate(kFrame);
        if (!buffer) {
            state.SkipWithError(buffer.error().display().c_str());
            break;
        }
        if (copy) std::memcpy(buffer->as_mut_slice().data(), src.data(), kFrame);
        const SharedBufferRef ref = buffer->shared_ref();
        { auto returned = std::move(*buffer); }
        auto view = consumer.get(ref);
        if (!view || !*view) {
            state.SkipWithError("no view");
            break;
        }
        if (copy) benchmark::DoNotOptimize(read_pages((*view)->as_slice()));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame));
}

void BM_PoolFrame1080pNv12(benchmark::State& state) { pool_frames(state, true); }
BENCHMARK(BM_PoolFrame1080pNv12);

void BM_PoolOverheadOnly1080pNv12(benchmark::State& state) { pool_frames(state, false); }
BENCHMARK(BM_PoolOverheadOnly1080pNv12);

} // namespace
