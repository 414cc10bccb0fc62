// Our binding beside whisper.cpp's own command-line example built from the
// same source tree: the same generated model (the dimensions of whisper's
// "tiny" model), the same 60 s of espeak-ng speech, the same decoding
// (greedy, one candidate, English, no flash attention, default threads).
// Both sides load the model on every iteration; the command line also starts
// a process and reads a WAV file, which the binding's side does not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dravel_whisper/binding.hpp>

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60.0;

struct Inputs {
    fs::path model;
    fs::path wav;
    std::vector<float> samples;
    bool ok = false;

    static const Inputs& get()
    {
        static Inputs in;
        return in;
    }

private:
    Inputs()
    {
        const fs::path dir = fs::temp_directory_path() / "dravel-whisper-bench";
        fs::create_directories(dir);
        model = dir / "tiny-size.bin";
        wav = dir / "speech.wav";
        const std::string d = dir.string() + "/";
        auto run = [](const std::string& c) { return std::system(c.c_str()) == 0; };
        ok = (fs::exists(model) ||
              run(std::string("/usr/bin/python3 ") + DRAVEL_TINY_WHISPER_SCRIPT + " --width 384 --heads 6 --layers 4 " +
                  model.string())) &&
             run("espeak-ng -w " + d + "one.wav 'The quick brown fox jumps over the lazy dog, and the voice stays clear.' "
                 "2>/dev/null") &&
             run("sox " + d + "one.wav -r 16000 -c 1 -b 16 " + d + "one16.wav") &&
             run("sox " + d + "one16.wav " + wav.string() + " repeat 20 trim 0 " + std::to_string(kSeconds)) &&
             run("sox " + wav.string() + " -b 32 -e floating-point -t raw " + d + "speech.f32");
        if (!ok) return;
        samples.resize(fs::file_size(dir / "speech.f32") / sizeof(float));
        std::ifstream(dir / "speech.f32", std::ios::binary)
            .read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    }
};

void BM_Binding60s(benchmark::State& state)
{
    const auto& in = Inputs::get();
    if (!in.ok) {
        state.SkipWithError("inputs could not be made");
        return;
    }
    for (auto _ : state) {
        auto model = dravel_whisper::WhisperModel::load(in.model, dravel_whisper::ModelLoadParams{});
        if (!model) {
            state.SkipWithError(model.error().text().c_str());
            return;
        }
        auto st = model->create_state();
        dravel_whisper::WhisperRunParams params(1);
        params.set_language("en");
        auto ran = st->full(std::move(params), in.samples);
        if (!ran) {
            state.SkipWithError(ran.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(st->segment_count());
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WhisperCli60s(benchmark::State& state)
{
    const auto& in = Inputs::get();
    if (!in.ok) {
        state.SkipWithError("inputs could not be made");
        return;
    }
    const std::string command = std::string(DRAVEL_WHISPER_CLI) + " -m " + in.model.string() + " -f " + in.wav.string() +
                                " -l en -bo 1 -bs 1 -nfa -np >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Binding60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WhisperCli60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
