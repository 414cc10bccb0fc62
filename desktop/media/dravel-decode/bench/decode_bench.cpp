// Decoding 60 s of 1080p30 H.264 to RGBA frames, beside the ffmpeg command
// decoding the same file (to its own pixel format, and to RGBA).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_decode/decoder.hpp"

namespace {

std::filesystem::path source()
{
    return dravel_media_testing::fixture(
        "bench_1080p30_60s.mp4",
        "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 -c:v libx264 -preset veryfast -pix_fmt yuv420p");
}

void BM_DecodeToFrames(benchmark::State& state)
{
    const auto path = source();
    for (auto _ : state) {
        auto d = dravel_decode::create_decoder({.path = path});
        if (!d) {
            state.SkipWithError(d.error().message().c_str());
            return;
        }
        std::int64_t frames = 0;
        while (true) {
            auto s = (*d)->next_sample();
            if (!s || std::holds_alternative<dravel_decode::End>(*s)) break;
            if (std::holds_alternative<dravel_sample::VideoSampleHandle>(*s)) ++frames;
        }
        state.counters["frames"] = static_cast<double>(frames);
    }
}

void run_command(benchmark::State& state, const std::string& args)
{
    const auto path = source();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path.string() + "' " + args;
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_FfmpegNull(benchmark::State& state) { run_command(state, "-f null -"); }
void BM_FfmpegNullRgba(benchmark::State& state) { run_command(state, "-pix_fmt rgba -f null -"); }

} // namespace

BENCHMARK(BM_DecodeToFrames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FfmpegNullRgba)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
