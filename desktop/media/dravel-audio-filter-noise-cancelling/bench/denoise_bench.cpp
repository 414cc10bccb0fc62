// Denoising speed on one thread: 60 s of 48 kHz noisy audio through the
// noise-cancelling filter, beside a bare copy of the same audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <dravel_audio_filter/memory_source.hpp>
#include <dravel_audio_filter_noise_cancelling/filter.hpp>

namespace {

using namespace dravel_audio_filter_noise_cancelling;

constexpr std::size_t kSeconds = 60;
constexpr std::size_t kRate = 48000;

// Voiced harmonics with pauses, over white noise.
std::vector<float> noisy_speech()
{
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<float> v(kSeconds * kRate);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float t = float(i) / float(kRate);
        const bool voiced = std::fmod(t, 1.5f) < 1.0f;
        float s = 0.0f;
        if (voiced) {
            for (int h = 1; h <= 8; ++h) s += 0.1f / float(h) * std::sin(2.0f * 3.14159265f * 140.0f * float(h) * t);
        }
        v[i] = s + noise(rng);
    }
    return v;
}

// Weights of the published network's sizes (24, 24, 48, 96), random values.
std::filesystem::path weights()
{
    const auto p = std::filesystem::temp_directory_path() / "dravel-bench.rnn";
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-40, 40);
    std::ofstream f(p, std::ios::binary);
    auto layer = [&](int in, int n, int act, bool gru) {
        f.put(char(in)).put(char(n)).put(char(act));
        const int count = gru ? 3 * n * (in + n + 1) : n * (in + 1);
        for (int k = 0; k < count; ++k) f.put(char(d(rng)));
    };
    layer(42, 24, 0, false);
    layer(24, 24, 2, true);
    layer(24 + 24 + 42, 48, 2, true);
    layer(24 + 48 + 42, 96, 0, true);
    layer(96, 22, 1, false);
    layer(24, 1, 1, false);
    return p;
}

void run(benchmark::State& state, bool use_rnn, const std::filesystem::path& df_archive)
{
    const auto audio = noisy_speech();
    auto models = NoiseCancellingModels::create(df_archive, weights());
    std::vector<float> d(1024);
    for (auto _ : state) {
        auto filter = models.create_filter(std::make_unique<dravel_audio_filter::MemorySource>(audio, 1, 1024));
        filter->set_mode(use_rnn);
        filter->set_strength(1.0f);
        for (;;) {
            auto r = filter->read(1, d);
            if (!r) {
                state.SkipWithError(r.error().display().c_str());
                return;
            }
            if (r->is_end()) break;
            benchmark::DoNotOptimize(d.data());
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RnnDenoiser60s(benchmark::State& state) { run(state, true, "/nonexistent"); }

// The deep filter with a generated archive whose encoder carries a dense
// stack; DRAVEL_BENCH_DF_ARCHIVE names it (see tests/make_deepfilter_archive.py).
void BM_DeepFilter60s(benchmark::State& state)
{
    const char* archive = std::getenv("DRAVEL_BENCH_DF_ARCHIVE");
    if (archive == nullptr) {
        state.SkipWithError("DRAVEL_BENCH_DF_ARCHIVE is not set");
        return;
    }
    run(state, false, archive);
}

void BM_PassThroughCopy60s(benchmark::State& state)
{
    const auto audio = noisy_speech();
    std::vector<float> d(1024);
    for (auto _ : state) {
        dravel_audio_filter::MemorySource source(audio, 1, 1024);
        for (;;) {
            auto r = source.read(1, d);
            if (!r || r->is_end()) break;
            benchmark::DoNotOptimize(d.data());
        }
    }
}

} // namespace

BENCHMARK(BM_RnnDenoiser60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepFilter60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughCopy60s)->Unit(benchmark::kMillisecond);
