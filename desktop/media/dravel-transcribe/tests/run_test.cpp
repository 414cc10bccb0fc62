// The transcriber end to end: the Silero model, the real whisper.cpp on the
// tiny generated model (it says "hello world" in one segment, 0.0 to 0.8 s,
// per 30 s window of the speech it is given), espeak-ng phrases with long
// silences between them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dravel_transcribe/whisper.hpp>

namespace dravel_transcribe::whisper {
namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<float> read_f32(const fs::path& path)
{
    std::vector<float> out(fs::file_size(path) / sizeof(float));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

struct Fixture {
    fs::path dir;
    fs::path model;
    std::vector<float> phrases;  // two phrases, 2 s of silence before, between and after
    std::vector<float> long_talk;  // about 40 s of speech in phrases with 1 s silences
    std::vector<float> silence;

    static const Fixture& get()
    {
        static Fixture f;
        return f;
    }

private:
    Fixture()
    {
        dir = fs::temp_directory_path() / ("dravel-transcribe-run-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        model = dir / "tiny.bin";
        const std::string d = dir.string() + "/";
        const std::string raw = " -r 16000 -c 1 -b 32 -e floating-point ";
        bool ok = run(std::string("/usr/bin/python3 ") + DRAVEL_TINY_WHISPER_SCRIPT + " " + model.string()) &&
                  run("espeak-ng -w " + d + "a.wav 'The quick brown fox jumps over the lazy dog.' 2>/dev/null") &&
                  run("espeak-ng -w " + d + "b.wav 'Noise cancelling keeps the voice clear.' 2>/dev/null") &&
                  run("sox " + d + "a.wav" + raw + d + "a16.wav") && run("sox " + d + "b.wav" + raw + d + "b16.wav") &&
                  run("sox -n" + raw + d + "s2.wav trim 0 2") && run("sox -n" + raw + d + "s1.wav trim 0 1") &&
                  run("sox " + d + "s2.wav " + d + "a16.wav " + d + "s2.wav " + d + "b16.wav " + d + "s2.wav -t raw " +
                      d + "phrases.f32");
        std::string talk = "sox";
        for (int i = 0; i < 16; ++i) talk += " " + d + (i % 2 ? "b16.wav " : "a16.wav ") + d + "s1.wav";
        ok = ok && run(talk + " -t raw " + d + "talk.f32");
        if (!ok) return;
        phrases = read_f32(dir / "phrases.f32");
        long_talk = read_f32(dir / "talk.f32");
        silence.assign(16000 * 4, 0.0f);
    }
    ~Fixture() { fs::remove_all(dir); }
};

SampleSource source_of(const std::vector<float>& samples)
{
    auto at = std::make_shared<std::size_t>(0);
    return [&samples, at](std::span<float> out) -> dravel_error::Result<std::size_t> {
        const std::size_t n = std::min(out.size(), samples.size() - *at);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(*at), n, out.begin());
        *at += n;
        return n;
    };
}

// Mean absolute sample value over [t, t + 0.1 s) of the media.
double loudness_at(const std::vector<float>& media, double t)
{
    const auto a = static_cast<std::size_t>(t * 16000);
    const auto b = std::min(media.size(), a + 1600);
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += std::fabs(media[i]);
    return b > a ? sum / double(b - a) : 0.0;
}

TEST(TranscriberRun, WordsLandOnTheSpeechOfTheMedia)
{
    const auto& f = Fixture::get();
    ASSERT_FALSE(f.phrases.empty()) << "fixture missing";
    auto transcriber = WhisperTranscriber::create(f.model, DRAVEL_SILERO_MODEL);
    ASSERT_TRUE(transcriber) << transcriber.error().display();
    std::vector<float> progress;
    auto segments = transcriber->transcribe(source_of(f.phrases), [&](float p) { progress.push_back(p); },
                                            [] { return false; });
    ASSERT_TRUE(segments) << segments.error().display();

    // Silence is cut away: whisper's one segment of the glued speech begins
    // where the first phrase begins in the media, about 2 s in.
    ASSERT_EQ(segments->size(), 1u);
    const auto& words = segments->front().tokens;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "hello");
    EXPECT_EQ(words[1].text, "world");
    const double duration = double(f.phrases.size()) / 16000.0;
    for (const auto& w : words) {
        EXPECT_GT(w.start, 1.9) << w.text;
        EXPECT_LE(w.start, w.end) << w.text;
        EXPECT_LT(w.end, duration) << w.text;
        EXPECT_GT(loudness_at(f.phrases, w.start), 0.01) << w.text << " at " << w.start;
    }
    EXPECT_LT(words[0].end, words[1].start + 1e-9);
    EXPECT_LT(words[1].end, 2.0 + 0.8 + 0.1);

    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.front(), 0.0f);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    for (float p : progress) EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
}

TEST(TranscriberRun, LaterWindowsMapPastTheRemovedSilences)
{
    const auto& f = Fixture::get();
    ASSERT_FALSE(f.long_talk.empty()) << "fixture missing";
    auto transcriber = WhisperTranscriber::create(f.model, DRAVEL_SILERO_MODEL);
    ASSERT_TRUE(transcriber) << transcriber.error().display();
    auto segments = transcriber->transcribe(source_of(f.long_talk), {}, {});
    ASSERT_TRUE(segments) << segments.error().display();

    // Over 30 s of speech: two windows, two segments. The second starts at
    // 30 s of the speech, which lies later in the media by the silences cut
    // before it, and on a phrase, not in a silence.
    ASSERT_EQ(segments->size(), 2u);
    const double duration = double(f.long_talk.size()) / 16000.0;
    const auto& second = segments->at(1).tokens;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].text, "hello");
    EXPECT_GT(second[0].start, 30.0 + 5 * 0.8);
    EXPECT_LT(second[1].end, duration);
    for (const auto& w : second) EXPECT_GT(loudness_at(f.long_talk, w.start), 0.01) << w.text << " at " << w.start;
}

TEST(TranscriberRun, FailuresOfARun)
{
    const auto& f = Fixture::get();
    ASSERT_FALSE(f.phrases.empty()) << "fixture missing";
    struct Case {
        const char* name;
        const std::vector<float>* media;
        bool cancel_before;
        bool cancel_in_whisper;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"silence", &f.silence, false, false, "Input sample buffer was empty."},
        {"cancelled before", &f.phrases, true, false, "Transcription aborted"},
        {"cancelled in whisper", &f.phrases, false, true,
         "Generic whisper error. Varies depending on the function. Error code: -6"},
    };
    for (const auto& c : cases) {
        auto transcriber = WhisperTranscriber::create(f.model, DRAVEL_SILERO_MODEL);
        ASSERT_TRUE(transcriber) << transcriber.error().display();
        std::atomic<int> asked{0};
        // The first question comes before the detector; whisper asks the rest.
        auto is_cancelled = [&] { return asked++ == 0 ? c.cancel_before : c.cancel_in_whisper; };
        auto segments = transcriber->transcribe(source_of(*c.media), {}, is_cancelled);
        ASSERT_FALSE(segments) << c.name;
        EXPECT_EQ(segments.error().display(), c.error) << c.name;
    }
}

} // namespace
} // namespace dravel_transcribe::whisper
