// 1080p NV12 frames through the pool beside a plain copy of the same bytes.
// A pooled frame is: hand-out, the copy into the buffer, the buffer's return,
// the consumer's view, a read of the frame through it, the view's release.
// The plain copy is read the same way, so the difference is what the pool
// adds to the copy a producer makes anyway.
#include <benchmark/benchmark.h>

#include <chrono>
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

// One frame through the pool; false when the pool failed (reported).
bool pool_frame(benchmark::State& state, const ProducerPool& producer, const ConsumerPool& consumer,
                const std::vector<std::byte>& src, bool copy)
{
    auto buffer = producer.allocate(kFrame);
    if (!buffer) {
        state.SkipWithError(buffer.error().display().c_str());
        return false;
    }
    if (copy) std::memcpy(buffer->as_mut_slice().data(), src.data(), kFrame);
    const SharedBufferRef ref = buffer->shared_ref();
    { auto returned = std::move(*buffer); }
    auto view = consumer.get(ref);
    if (!view || !*view) {
        state.SkipWithError("no view");
        return false;
    }
    if (copy) benchmark::DoNotOptimize(read_pages((*view)->as_slice()));
    return true;
}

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
        if (!pool_frame(state, producer, consumer, src, copy)) break;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFrame));
}

void BM_PoolFrame1080pNv12(benchmark::State& state) { pool_frames(state, true); }
BENCHMARK(BM_PoolFrame1080pNv12);

void BM_PoolOverheadOnly1080pNv12(benchmark::State& state) { pool_frames(state, false); }
BENCHMARK(BM_PoolOverheadOnly1080pNv12);

// The two side by side, alternating frame by frame, so that a machine whose
// load drifts during the run weighs on both alike: the counters give each
// one's mean time per frame and what the pool adds in percent.
void BM_PoolBesideCopy1080pNv12(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::byte> src(kFrame, std::byte{7});
    std::vector<std::byte> dst(kFrame);
    ProducerPool producer(ProducerPoolOptions{0, "benchside" + std::to_string(::getpid()), false});
    ConsumerPool consumer;
    Clock::duration copy_time{}, pool_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), kFrame);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(read_pages(dst));
        const auto t1 = Clock::now();
        if (!pool_frame(state, producer, consumer, src, true)) break;
        const auto t2 = Clock::now();
        copy_time += t1 - t0;
        pool_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double copy_us = std::chrono::duration<double, std::micro>(copy_time).count() / n;
    const double pool_us = std::chrono::duration<double, std::micro>(pool_time).count() / n;
    state.counters["copy_us"] = copy_us;
    state.counters["pool_us"] = pool_us;
    state.counters["added_pct"] = 100.0 * (pool_us - copy_us) / copy_us;
}
BENCHMARK(BM_PoolBesideCopy1080pNv12);

} // namespace
