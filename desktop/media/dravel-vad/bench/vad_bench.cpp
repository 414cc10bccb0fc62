// Voice-activity detection over one hour of 16 kHz audio on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <dravel_vad/silero.hpp>

namespace {

void BM_SileroOneHour(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> audio(3600 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float t = float(i) / 16000.0f;
        audio[i] = noise(rng) + (std::fmod(t, 3.0f) < 1.5f ? 0.2f * std::sin(2.0f * 3.14159265f * 180.0f * t) : 0.0f);
    }
    for (auto _ : state) {
        auto vad = dravel_vad::silero::SileroVad::create(DRAVEL_SILERO_MODEL);
        if (!vad) {
            state.SkipWithError(vad.error().display().c_str());
            return;
        }
        auto r = vad->detect(audio);
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(r->size());
    }
}

} // namespace

BENCHMARK(BM_SileroOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
