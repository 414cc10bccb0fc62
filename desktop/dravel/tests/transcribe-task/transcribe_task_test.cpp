// The transcribe_media kind end to end: FFmpeg decoding, the Silero model, the
// real whisper.cpp on a tiny generated model (it says "hello world" in one
// segment, 0.0 to 0.8 s, per 30 s window of the speech it is given).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dravel_async/runtime.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_media_testing/fixtures.hpp>
#include <dravel_task/blake3.hpp>
#include <dravel_task/manager.hpp>

#include "in_process_tasks.hpp"
#include "tasks/table.hpp"
#include "tasks/transcribe_media.hpp"

using namespace dravel_task::task;
using dravel::tasks::TranscribeMediaTaskArgs;
using dravel::tasks::TranscribeMediaTaskUpdate;
using dravel::tasks::transcribe_media::TranscribeMediaTask;
namespace tasks = dravel::tasks;
namespace fs = std::filesystem;
using dravel_media_testing::run;
using dravel_media_testing::temp_dir;

namespace {

// Media files and the tiny model, made once per process.
struct Files {
    fs::path model;
    fs::path speech;      // 48 kHz stereo: 2 s silence, a phrase, 2 s silence, a phrase, 2 s silence
    fs::path long_talk;   // about 80 s of phrases: three whisper windows
    fs::path video_only;  // a video stream, no audio

    static const Files& get()
    {
        static Files f;
        return f;
    }

private:
    Files()
    {
        const auto dir = temp_dir() / "transcribe";
        fs::create_directories(dir);
        const std::string d = dir.string() + "/";
        model = dir / "tiny.bin";
        speech = dir / "speech.wav";
        long_talk = dir / "talk.wav";
        video_only = dir / "video.mp4";
        run(std::string("/usr/bin/python3 ") + DRAVEL_TINY_WHISPER_SCRIPT + " " + model.string());
        run("espeak-ng -w " + d + "a.wav 'The quick brown fox jumps over the lazy dog.' 2>/dev/null");
        run("espeak-ng -w " + d + "b.wav 'Noise cancelling keeps the voice clear.' 2>/dev/null");
        const std::string fmt = " -r 48000 -c 2 -b 32 -e floating-point ";
        run("sox " + d + "a.wav" + fmt + d + "a48.wav");
        run("sox " + d + "b.wav" + fmt + d + "b48.wav");
        run("sox -n" + fmt + d + "s2.wav trim 0 2");
        run("sox -n" + fmt + d + "s1.wav trim 0 1");
        run("sox " + d + "s2.wav " + d + "a48.wav " + d + "s2.wav " + d + "b48.wav " + d + "s2.wav " + speech.string());
        std::string talk = "sox";
        for (int i = 0; i < 32; ++i) talk += " " + d + (i % 2 ? "b48.wav " : "a48.wav ") + d + "s1.wav";
        run(talk + " " + long_talk.string());
        dravel_media_testing::ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p " +
                                     video_only.string());
    }
};

// Messages of the fatal faults recorded while a run's blocking work ended.
struct FatalLog {
    static FatalLog& get()
    {
        static FatalLog f;
        return f;
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
    std::mutex mutex;
    std::vector<std::string> messages;

private:
    FatalLog()
    {
        dravel_error::add_fatal_hook([this](const dravel_error::FatalInfo& info) {
            std::lock_guard lock(mutex);
            messages.push_back(info.message);
        });
    }
};

struct InProcess : task_test::InProcessTasks {
    TaskRequestId next_id = 1;

    dravel_async::JoinHandle<RunResult<std::shared_ptr<const tasks::TranscribeMediaTaskResult>>>
    start(const fs::path& media, const fs::path& model)
    {
        auto args = *tasks::transcribe_media::make_args(media, model, DRAVEL_SILERO_MODEL);
        auto hash = *tasks::transcribe_media::request_hash(args);
        auto request = Typed<TranscribeMediaTask>::build_request(next_id++, std::move(args), hash,
                                                                 TranscribeMediaTask::priority);
        return rt->spawn(manager.run<TranscribeMediaTask>(request));
    }

    bool wait_running()
    {
        for (int i = 0; i < 500 && manager.running_count() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return manager.running_count() > 0;
    }

    // The next progress fraction, or nullopt after `wait` without one.
    std::optional<float> next_progress(std::chrono::milliseconds wait)
    {
        auto message = updates.second.recv_until(dravel_async::Clock::now() + wait);
        if (!message || !*message) return std::nullopt;
        auto update = Typed<TranscribeMediaTask>::downcast_update((*message)->update);
        if (!update) return std::nullopt;
        return std::get<TranscribeMediaTaskUpdate::Progress>(update->value).percentage;
    }
};

} // namespace

TEST(TranscribeTask, KindAndPayloadForms)
{
    const auto* entry = tasks::task_table().find("transcribe_media");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->cache_policy, CachePolicy::Always);
    EXPECT_EQ(TranscribeMediaTask::affinity({}), (std::map<std::string, std::string>{{"transcribe_media", "true"}}));

    ArgsOf<TranscribeMediaTask> args(TranscribeMediaTaskArgs{"/rec/mic.wav", "/m/ggml.bin", "/m/silero.onnx"});
    const std::string members = R"("media_path":"/rec/mic.wav","whisper_model_path":"/m/ggml.bin",)"
                                R"("silero_vad_model_path":"/m/silero.onnx"})";
    EXPECT_EQ(tagged_text(args), R"({"type":"TranscribeMediaTaskArgs",)" + members);
    EXPECT_EQ(*args.hash(), dravel_task::blake3_hex("{" + members));

    auto bad = tasks::transcribe_media::make_args("/rec/\xff.wav", "/m/ggml.bin", "/m/silero.onnx");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "path contains invalid UTF-8 characters");

    struct Case {
        const char* json;
        bool reads;
    };
    const Case updates[] = {
        {R"({"type":"TranscribeMediaTaskUpdate","Progress":{"percentage":0.42}})", true},
        {R"({"type":"TranscribeMediaTaskUpdate","Progress":0.42})", false},
        {R"({"type":"TranscribeMediaTaskUpdate","Progress":{}})", false},
        {R"({"type":"TranscribeMediaTaskUpdate","Done":{}})", false},
    };
    for (const auto& c : updates) EXPECT_EQ(bool(registry::updates().read_text(c.json)), c.reads) << c.json;
    const Case results[] = {
        {R"({"type":"TranscribeMediaTaskResult","transcription":{"segments":[{"tokens":[{"text":"hi","start":1.0,"end":1.5}]}]}})", true},
        {R"({"type":"TranscribeMediaTaskResult","transcription":{"segments":[]}})", true},
        {R"({"type":"TranscribeMediaTaskResult","segments":[]})", false},
    };
    for (const auto& c : results) EXPECT_EQ(bool(registry::results().read_text(c.json)), c.reads) << c.json;

    auto update = Typed<TranscribeMediaTask>::make_update(TranscribeMediaTaskUpdate{TranscribeMediaTaskUpdate::Progress{0.5f}});
    EXPECT_EQ(tagged_text(*update), R"({"type":"TranscribeMediaTaskUpdate","Progress":{"percentage":0.5}})");
}

TEST(TranscribeTask, StereoRecordingIsTranscribedOnItsOwnTimeLine)
{
    const auto& f = Files::get();
    ASSERT_TRUE(fs::exists(f.speech) && fs::exists(f.model)) << "fixtures missing";
    InProcess p;
    auto run = p.start(f.speech, f.model);
    std::vector<float> progress;
    auto result = run.join_blocking();
    while (auto v = p.next_progress(std::chrono::milliseconds(0))) progress.push_back(*v);
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(*result) << result->error().display();
    const auto& transcription = (**result)->transcription;

    // The 48 kHz stereo file is read as mono 16 kHz: times are seconds of the
    // file, and the silence before the first phrase is not lost.
    ASSERT_EQ(transcription.segments.size(), 1u);
    const auto& tokens = transcription.segments[0].tokens;
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].text, "hello");
    EXPECT_EQ(tokens[1].text, "world");
    const double duration = dravel_media_testing::probe_duration(f.speech);
    for (const auto& t : tokens) {
        EXPECT_GT(t.start, 1.9) << t.text;
        EXPECT_LE(t.start, t.end) << t.text;
        EXPECT_LT(t.end, duration) << t.text;
    }

    // Progress arrives as fractions, before the result, ending at 1.
    ASSERT_FALSE(progress.empty());
    for (float v : progress) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
}

TEST(TranscribeTask, FailuresEndTheWorkAbnormally)
{
    const auto& f = Files::get();
    ASSERT_TRUE(fs::exists(f.video_only)) << "fixtures missing";
    FatalLog::get().take();
    struct Case {
        const char* name;
        fs::path media;
        fs::path model;
        std::string logged;  // start of the recorded fatal message
    };
    const std::vector<Case> cases = {
        {"missing media", temp_dir() / "nothing.wav", f.model, "Failed to create decoder: "},
        {"missing model", f.speech, temp_dir() / "nothing.bin", "Failed to create transcriber: Failed to create a new whisper context."},
        {"video only", f.video_only, f.model, "Failed to process: Input sample buffer was empty."},
    };
    InProcess p;
    for (const auto& c : cases) {
        auto result = p.start(c.media, c.model).join_blocking();
        ASSERT_TRUE(result) << c.name;
        ASSERT_FALSE(*result) << c.name;
        EXPECT_FALSE(result->error().is_cancelled()) << c.name;
        // The run's own text does not carry the cause; the fatal record does.
        EXPECT_EQ(result->error().display(), "other Transcription work ended abnormally") << c.name;
        const auto logged = FatalLog::get().take();
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << c.name << ": " << logged[0];
    }
}

TEST(TranscribeTask, CancelledWhileWhisperRunsStopsInTheCurrentWindow)
{
    const auto& f = Files::get();
    ASSERT_TRUE(fs::exists(f.long_talk)) << "fixtures missing";
    FatalLog::get().take();
    InProcess p;
    auto run = p.start(f.long_talk, f.model);
    // Whisper's first report (0 %) comes as it starts the first of three
    // 30 s windows.
    auto first = p.next_progress(std::chrono::seconds(60));
    ASSERT_TRUE(first);
    EXPECT_FLOAT_EQ(*first, 0.0f);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.rt->block_on(p.manager.cancel(1)));
    auto result = run.join_blocking();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ::testing::Test::RecordProperty("cancel_ms", std::to_string(took.count()));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().is_cancelled()) << result->error().display();
    // whisper checks its abort hook after each encoder and decoder pass: the
    // run stops inside the first window and never reports the second.
    EXPECT_FALSE(p.next_progress(std::chrono::milliseconds(0)));
    // A cancellation is not a fault: nothing goes through the fatal path.
    EXPECT_TRUE(FatalLog::get().take().empty());
}

TEST(TranscribeTask, CancelledWhileDecodingEndsCancelled)
{
    const auto& f = Files::get();
    ASSERT_TRUE(fs::exists(f.long_talk)) << "fixtures missing";
    InProcess p;
    auto run = p.start(f.long_talk, f.model);
    ASSERT_TRUE(p.wait_running());
    ASSERT_TRUE(p.rt->block_on(p.manager.cancel(1)));
    auto result = run.join_blocking();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().is_cancelled()) << result->error().display();
    EXPECT_FALSE(p.next_progress(std::chrono::milliseconds(0))) << "whisper never started";
}
