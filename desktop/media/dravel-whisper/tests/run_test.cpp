// Runs the real whisper.cpp on a tiny generated model (make_tiny_model.py:
// random encoder, a decoder that says "hello world" in one timed segment per
// 30 s window) over espeak-ng speech.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dravel_whisper/binding.hpp>

namespace dravel_whisper {
namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Fixture {
    fs::path dir;
    fs::path model;
    std::vector<float> speech;  // mono 16 kHz

    static const Fixture& get()
    {
        static Fixture f;
        return f;
    }

private:
    Fixture()
    {
        dir = fs::temp_directory_path() / ("dravel-whisper-run-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        model = dir / "tiny.bin";
        const std::string script = std::string(std::getenv("DRAVEL_TEST_SOURCE_DIR")) + "/tests/make_tiny_model.py";
        const std::string d = dir.string();
        const bool ok = run("/usr/bin/python3 " + script + " " + model.string()) &&
                        run("espeak-ng -w " + d + "/speech.wav 'The quick brown fox jumps over the lazy dog.' 2>/dev/null") &&
                        run("sox " + d + "/speech.wav -r 16000 -c 1 -b 32 -e floating-point -t raw " + d + "/speech.f32");
        if (!ok) return;
        std::ifstream in(dir / "speech.f32", std::ios::binary);
        speech.resize(fs::file_size(dir / "speech.f32") / sizeof(float));
        in.read(reinterpret_cast<char*>(speech.data()), static_cast<std::streamsize>(speech.size() * sizeof(float)));
    }
    ~Fixture() { fs::remove_all(dir); }
};

WhisperDecodeState state_of_tiny_model()
{
    auto model = WhisperModel::load(Fixture::get().model, ModelLoadParams{});
    EXPECT_TRUE(model);
    auto state = model->create_state();
    EXPECT_TRUE(state);
    return std::move(*state);
}

WhisperRunParams params()
{
    WhisperRunParams p(1);
    p.set_token_timestamps(true);
    p.set_language(std::nullopt);
    return p;
}

TEST(WhisperRun, TokensAndTimesOfARealRun)
{
    const auto& f = Fixture::get();
    ASSERT_GT(f.speech.size(), 16000u) << "speech fixture missing";
    install_log_hook();
    auto state = state_of_tiny_model();
    std::vector<int> progress;
    ASSERT_TRUE(set_progress_hook([&](int p) { progress.push_back(p); }));
    ASSERT_TRUE(set_abort_hook([] { return false; }));

    auto ran = state.full(params(), f.speech);
    ASSERT_TRUE(set_progress_hook({}));
    ASSERT_TRUE(ran) << ran.error().text();

    ASSERT_EQ(state.segment_count(), 1);
    std::vector<std::string> texts;
    const std::int64_t speech_cs = static_cast<std::int64_t>(f.speech.size()) * 100 / 16000;
    std::int64_t last_t0 = 0;
    for (int t = 0; t < state.token_count(0); ++t) {
        auto text = state.token_text(0, t);
        ASSERT_TRUE(text) << text.error().text();
        texts.push_back(*text);
        const auto data = state.token_data(0, t);
        EXPECT_LE(0, data.t0);
        EXPECT_LE(data.t0, data.t1) << *text;
        EXPECT_LE(data.t1, speech_cs) << *text;
        EXPECT_LE(last_t0, data.t0) << *text;
        last_t0 = data.t0;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"[_BEG_]", " hel", "lo", " wor", "ld", "[_TT_40]"}));
    EXPECT_EQ(state.token_data(0, 5).t1, 80);  // the segment's closing timestamp, 0.8 s

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);

    // A state serves run after run; the second replaces the first's result.
    ASSERT_TRUE(state.full(params(), std::vector<float>(f.speech.begin(), f.speech.begin() + 32000)));
    EXPECT_EQ(state.segment_count(), 1);
}

TEST(WhisperRun, TheAbortHookStopsTheRunWithWhispersCode)
{
    const auto& f = Fixture::get();
    ASSERT_GT(f.speech.size(), 16000u);
    auto state = state_of_tiny_model();
    std::atomic<int> asked{0};
    ASSERT_TRUE(set_abort_hook([&] {
        ++asked;
        return true;
    }));
    auto ran = state.full(params(), f.speech);
    ASSERT_TRUE(set_abort_hook({}));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, WhisperBindingErrorKind::GenericError);
    EXPECT_EQ(ran.error().text(), "Generic whisper error. Varies depending on the function. Error code: -6");
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(state.segment_count(), 0);
}

TEST(WhisperRun, EmptyInputNeverReachesWhisper)
{
    auto state = state_of_tiny_model();
    auto ran = state.full(params(), {});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "Input sample buffer was empty.");
}

TEST(WhisperRun, FilesThatAreNotModelsAreRefused)
{
    const auto& f = Fixture::get();
    const fs::path truncated = f.dir / "truncated.bin";
    {
        // Cut inside the weights (whisper.cpp takes a file cut right after
        // its vocabulary for an empty model of its own tests).
        std::ifstream in(f.model, std::ios::binary);
        std::vector<char> head(fs::file_size(f.model) / 2);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    const fs::path text = f.dir / "text.bin";
    std::ofstream(text) << "not a model";
    for (const auto& path : {truncated, text}) {
        auto model = WhisperModel::load(path, ModelLoadParams{});
        ASSERT_FALSE(model) << path;
        EXPECT_EQ(model.error().text(), "Failed to create a new whisper context.");
    }
}

} // namespace
} // namespace dravel_whisper
