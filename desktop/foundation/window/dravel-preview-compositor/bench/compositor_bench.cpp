// A 1080p NV12 preview frame uploaded and drawn into a 1080p window surface
// (contain, one view) on the renderer the EGL layer gives, with the wait for
// the GPU included; beside it the upload alone and a plain copy of the same
// bytes as the floor.
//
// Mesa's software renderer draws with LP_NUM_THREADS threads, by default one
// per CPU; the label says which held for the run, beside the CPUs this
// process may use (taskset narrows them).

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dravel_preview_compositor/compositor.hpp>

#include "gl_fixture.hpp"

using namespace dravel_preview_compositor;

namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

std::string threads_label()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
    const char* threads = std::getenv("LP_NUM_THREADS");
    return std::string(", LP_NUM_THREADS=") + (threads && *threads ? threads : "unset") + ", " +
           std::to_string(usable) + " usable CPUs";
}

struct Setup {
    std::unique_ptr<dravel_gl::Context> gl;
    std::shared_ptr<GpuContext> gpu;
    std::unique_ptr<WindowGpu> window;
    std::vector<std::byte> luma, chroma;
    Frame frame;

    bool open(benchmark::State& state)
    {
        auto cx = dravel_gl::Context::software();
        if (!cx) {
            state.SkipWithError(cx.error().message().c_str());
            return false;
        }
        gl = std::move(*cx);
        auto g = GpuContext::create();
        if (!g) {
            state.SkipWithError(g.error().message().c_str());
            return false;
        }
        gpu = *g;
        window = std::move(*WindowGpu::create(gpu, false, true, 1.0, kW, kH));
        window->set_views({View{"camera", 0, 0, kW, kH, false, SizingMode::Contain}});
        luma.resize(std::size_t{kW} * kH);
        chroma.resize(std::size_t{kW} * kH / 2);
        for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = std::byte(16 + i % 219);
        for (std::size_t i = 0; i < chroma.size(); ++i) chroma[i] = std::byte(64 + i % 128);
        frame = Frame{kW, kH, PixelFormat::NV12, {}, 2};
        frame.planes[0] = {luma, kW};
        frame.planes[1] = {chroma, kW};
        state.SetLabel(gpu->renderer() + threads_label());
        return true;
    }
};

// Argument 0: the view covers the whole 1080p window; 1: a 960 x 540 preview
// in it, the rest cleared.
void BM_UploadAndComposite1080pNv12(benchmark::State& state)
{
    Setup s;
    if (!s.open(state)) return;
    if (state.range(0) == 1) s.window->set_views({View{"camera", 480, 270, kW / 2, kH / 2, false, SizingMode::Contain}});
    testing::Offscreen target(kW, kH);
    for (auto _ : state) {
        if (!s.gpu->push_channel_data("camera", s.frame)) state.SkipWithError("push failed");
        target.bind();
        if (!s.window->render()) state.SkipWithError("render failed");
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (s.luma.size() + s.chroma.size()));
}
BENCHMARK(BM_UploadAndComposite1080pNv12)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload1080pNv12(benchmark::State& state)
{
    Setup s;
    if (!s.open(state)) return;
    for (auto _ : state) {
        if (!s.gpu->push_channel_data("camera", s.frame)) state.SkipWithError("push failed");
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (s.luma.size() + s.chroma.size()));
}
BENCHMARK(BM_Upload1080pNv12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1080pNv12(benchmark::State& state)
{
    std::vector<std::byte> src(std::size_t{kW} * kH * 3 / 2, std::byte{7}), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_Memcpy1080pNv12)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
