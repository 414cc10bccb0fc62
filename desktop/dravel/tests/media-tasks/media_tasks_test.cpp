#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <dravel_async/runtime.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_media_testing/fixtures.hpp>
#include <dravel_task/blake3.hpp>
#include <dravel_task/manager.hpp>

#include "in_process_tasks.hpp"
#include "tasks/compute_thumbnail.hpp"
#include "tasks/compute_waveform.hpp"
#include "tasks/recover_media.hpp"
#include "tasks/table.hpp"

using namespace dravel_task::task;
using dravel::tasks::compute_thumbnail::ComputeThumbnailTask;
using dravel::tasks::compute_waveform::ComputeWaveformTask;
using dravel::tasks::recover_media::RecoverMediaTask;
using dravel_media_testing::fixture;
namespace tasks = dravel::tasks;
namespace fs = std::filesystem;

namespace {

using InProcess = task_test::InProcessTasks;

fs::path video()
{
    return fixture("task_video.mp4", "-f lavfi -i testsrc2=size=640x360:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p");
}

} // namespace

TEST(MediaTasks, KindsAreInTheTableWithTheirPayloads)
{
    struct Case {
        const char* kind;
        CachePolicy policy;
    };
    for (const auto& c : {Case{"compute_thumbnail", CachePolicy::Always}, Case{"compute_waveform", CachePolicy::Always},
                          Case{"recover_media", CachePolicy::Never}}) {
        const auto* entry = tasks::task_table().find(c.kind);
        ASSERT_TRUE(entry) << c.kind;
        EXPECT_EQ(entry->cache_policy, c.policy) << c.kind;
    }
    for (auto name : {"ComputeThumbnailTaskArgs", "ComputeWaveformTaskArgs", "RecoverMediaTaskArgs"})
        EXPECT_TRUE(registry::args().find(name)) << name;
    for (auto name : {"ComputeThumbnailTaskResult", "ComputeWaveformTaskResult", "RecoverMediaTaskResult"})
        EXPECT_TRUE(registry::results().find(name)) << name;
    EXPECT_FALSE(registry::updates().read_text(R"({"type":"ComputeThumbnailTaskUpdate"})"));
    EXPECT_FALSE(registry::updates().read_text(R"({"type":"ComputeWaveformTaskUpdate"})"));
}

TEST(MediaTasks, PayloadForms)
{
    ArgsOf<ComputeThumbnailTask> thumb(tasks::ComputeThumbnailTaskArgs{"/rec/a.mp4", 0.0});
    EXPECT_EQ(tagged_text(thumb), R"({"type":"ComputeThumbnailTaskArgs","path":"/rec/a.mp4","time":0.0})");
    EXPECT_EQ(*thumb.hash(), dravel_task::blake3_hex(R"({"path":"/rec/a.mp4","time":0.0})"));
    struct Case {
        const char* json;
        bool reads;
    };
    const Case updates[] = {
        {R"({"type":"RecoverMediaTaskUpdate","Progress":0.5})", true},
        {R"({"type":"RecoverMediaTaskUpdate","Progress":{"percentage":0.5}})", false},
        {R"({"type":"RecoverMediaTaskUpdate","Done":null})", false},
    };
    for (const auto& c : updates) EXPECT_EQ(bool(registry::updates().read_text(c.json)), c.reads) << c.json;
    const Case results[] = {
        {R"({"type":"ComputeWaveformTaskResult","waveform":[]})", true},
        {R"({"type":"ComputeWaveformTaskResult","waveform":[256]})", false},
        {R"({"type":"ComputeWaveformTaskResult","waveform":"AAE="})", false},
        {R"({"type":"ComputeThumbnailTaskResult","thumbnail":{"format":"Jpeg","bytes":[1],"width":2,"height":3,"x":1}})", true},
        {R"({"type":"ComputeThumbnailTaskResult","thumbnail":{"format":"Png","bytes":[1],"width":2,"height":3}})", false},
        {R"({"type":"RecoverMediaTaskResult","duration":1.5})", true},
    };
    for (const auto& c : results) EXPECT_EQ(bool(registry::results().read_text(c.json)), c.reads) << c.json;
}

TEST(MediaTasks, ThumbnailAndWaveformRuns)
{
    InProcess p;
    auto thumb = p.run<ComputeThumbnailTask>({video().string(), -1.0});
    ASSERT_TRUE(thumb) << thumb.error().display();
    EXPECT_EQ((*thumb)->thumbnail.width, 200u);
    EXPECT_EQ((*thumb)->thumbnail.height, 110u);  // 640x360 decoded at 40x22

    auto silence = fixture("task_silence.wav", "-f lavfi -i anullsrc=r=16000:cl=mono -t 0.5 -c:a pcm_f32le");
    auto wave = p.run<ComputeWaveformTask>({silence.string(), 100.0f});
    ASSERT_TRUE(wave) << wave.error().display();
    EXPECT_EQ((*wave)->waveform, std::vector<std::uint8_t>(100, 127));

    auto audio = p.run<ComputeThumbnailTask>({silence.string(), 0.0});
    ASSERT_FALSE(audio);
    EXPECT_NE(audio.error().display().find("no video sample found"), std::string::npos);
}

TEST(MediaTasks, CacheKeysFollowTheFile)
{
    const auto dir = dravel_media_testing::temp_dir() / "keys";
    fs::create_directories(dir);
    const auto file = dir / "a.mp4";
    fs::copy_file(video(), file, fs::copy_options::overwrite_existing);
    const tasks::ComputeThumbnailTaskArgs args{file.string(), 1.0};
    const auto first = *tasks::compute_thumbnail::request_hash(args);
    EXPECT_EQ(*tasks::compute_thumbnail::request_hash(args), first);
    EXPECT_NE(*tasks::compute_thumbnail::request_hash({file.string(), 2.0}), first);
    // The same name with other content: computed again.
    { std::ofstream(file, std::ios::app) << "more bytes"; }
    EXPECT_NE(*tasks::compute_thumbnail::request_hash(args), first);
    const auto wave = *tasks::compute_waveform::request_hash({file.string(), 100.0f});
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_NE(*tasks::compute_waveform::request_hash({file.string(), 100.0f}), wave);
}

TEST(MediaTasks, RecoverMediaRepairsInPlace)
{
    const auto dir = dravel_media_testing::temp_dir() / "recover-task";
    fs::create_directories(dir);
    auto source = fixture("task_rec.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 "
                                          "-pix_fmt yuv420p -g 10 -movflags frag_keyframe+empty_moov");
    const auto path = dir / "abc.mp4";
    {
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(bytes.size() * 2 / 3);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<float> seen;
    auto done = tasks::recover_media::recover({path.string()}, [&](float v) { seen.push_back(v); });
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_GT(done->duration, 0.5);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "recovery-abc.mp4"));
    EXPECT_FALSE(fs::exists(dir / "abc.dravel-old"));

    InProcess p;
    const auto other = dir / "notes.txt";
    std::ofstream(other) << "text";
    auto refused = p.run<RecoverMediaTask>({other.string()});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("Unsupported file type"), std::string::npos);
    EXPECT_TRUE(fs::exists(other));
}
