// A waveform of one hour of 48 kHz audio, beside the ffmpeg command decoding
// and resampling the same file to 16 kHz mono.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_waveform/waveform.hpp"

namespace {

std::filesystem::path hour()
{
    return dravel_media_testing::fixture("bench_hour.wav",
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3600 -c:a pcm_s16le");
}

void BM_WaveformOneHour(benchmark::State& state)
{
    const auto path = hour();
    for (auto _ : state) {
        auto w = dravel_waveform::compute_waveform({path, 100.0f});
        if (!w) state.SkipWithError(w.error().message().c_str());
        else state.counters["bytes"] = static_cast<double>(w->size());
    }
}

void BM_FfmpegResample(benchmark::State& state)
{
    const auto path = hour();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path.string() +
                                "' -ac 1 -ar 16000 -c:a pcm_f32le -f null -";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

} // namespace

BENCHMARK(BM_WaveformOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegResample)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
