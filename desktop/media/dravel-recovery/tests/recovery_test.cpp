#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_recovery/recovery.hpp"

using namespace dravel_recovery;
using dravel_media_testing::fixture;
using dravel_media_testing::probe_streams;
using dravel_media_testing::temp_dir;

namespace {

// A copy of the first `fraction` of a file, as a recording cut off mid-way.
std::filesystem::path truncated(const std::filesystem::path& source, double fraction, const std::string& name)
{
    const auto size = std::filesystem::file_size(source);
    auto dir = temp_dir() / ("cut-" + name);
    std::filesystem::create_directories(dir);
    auto out = dir / name;
    std::ifstream in(source, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size * fraction), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out;
}

std::filesystem::path fragmented()
{
    return fixture("rec.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -c:v libx264 -pix_fmt yuv420p "
                              "-g 15 -movflags frag_keyframe+empty_moov");
}

} // namespace

class TruncatedRecordingTest : public ::testing::TestWithParam<double> {};

TEST_P(TruncatedRecordingTest, RecoversToTheLastGoodPacket)
{
    const double fraction = GetParam();
    auto cut = truncated(fragmented(), fraction, "rec" + std::to_string(int(fraction * 100)) + ".mp4");
    const auto original_size = std::filesystem::file_size(cut);
    auto duration = recover_in_place(cut);
    ASSERT_TRUE(duration) << duration.error().chain_text();
    EXPECT_FALSE(std::filesystem::exists(recovery_path(cut)));
    EXPECT_FALSE(std::filesystem::exists(old_path(cut)));
    EXPECT_NE(std::filesystem::file_size(cut), original_size);

    auto streams = probe_streams(cut);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_GT(std::stoi(streams[0]["nb_read_frames"]), 0);

    // The duration of the last good packet: its time plus the average time per packet.
    const auto packets = dravel_media_testing::run("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" +
                                                   cut.string() + "'");
    std::vector<double> times;
    std::istringstream in(packets);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    ASSERT_FALSE(times.empty());
    EXPECT_LE(times.size(), 90u);
    EXPECT_NEAR(*duration, times.back() + times.back() / times.size(), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TruncatedRecordingTest, ::testing::Values(0.35, 0.6, 0.9, 0.999, 1.0));

TEST(RecoveryTest, NothingReadableGivesZeroNotNaN)
{
    // Only the header of a fragmented file: no packet at all.
    auto cut = truncated(fragmented(), 0.0, "head.mp4");
    {
        std::ifstream in(fragmented(), std::ios::binary);
        std::string head(2000, '\0');
        in.read(head.data(), 2000);
        // Keep up to the first fragment.
        head.resize(head.find("moof") == std::string::npos ? 2000 : head.find("moof") - 4);
        std::ofstream(cut, std::ios::binary) << head;
    }
    auto out = temp_dir() / "head-out.mp4";
    auto duration = recover({cut, out});
    ASSERT_TRUE(duration) << duration.error().chain_text();
    EXPECT_EQ(*duration, 0.0);
}

TEST(RecoveryTest, AudioRecordings)
{
    for (const char* name : {"mic.wav", "mic.m4a"}) {
        const bool wav = std::string(name).ends_with("wav");
        const std::string codec = wav ? "pcm_f32le" : "aac";
        // As the recorder writes them: float WAV, fragmented MP4 audio.
        auto source = fixture(name, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:a " + codec +
                                        (wav ? "" : " -frag_duration 200000 -movflags frag_keyframe+empty_moov"));
        auto cut = truncated(source, 0.7, name);
        auto duration = recover_in_place(cut);
        ASSERT_TRUE(duration) << name << ": " << duration.error().chain_text();
        EXPECT_GT(*duration, 0.5) << name;
        EXPECT_LT(*duration, 2.0) << name;
        auto streams = probe_streams(cut);
        ASSERT_EQ(streams.size(), 1u) << name;
        EXPECT_EQ(streams[0]["codec_name"], codec);
    }
}

TEST(RecoveryTest, RefusalsLeaveTheOriginalAlone)
{
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"both.mp4",
         "-f lavfi -i testsrc2=size=64x64:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 -c:a aac",
         "Expected a single stream, found 2"},
        {"upper.MP4", "-f lavfi -i testsrc2=size=64x64:rate=10:duration=1 -c:v libx264 -f mp4",
         "Unsupported file type"},
        {"noext", "-f lavfi -i testsrc2=size=64x64:rate=10:duration=1 -c:v libx264 -f mp4", "Unsupported file type"},
        {"sound.mp4", "-f lavfi -i sine=duration=1 -c:a aac", "No video stream found"},
    };
    for (const auto& c : cases) {
        auto path = fixture(c.name, c.args);
        ASSERT_FALSE(path.empty()) << c.name;
        const auto size = std::filesystem::file_size(path);
        auto r = recover_in_place(path);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        EXPECT_EQ(std::filesystem::file_size(path), size) << c.name;
        EXPECT_FALSE(std::filesystem::exists(recovery_path(path))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(old_path(path))) << c.name;
    }
    auto missing = recover({temp_dir() / "missing.mp4", temp_dir() / "out.mp4"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Input file does not exist");
}

TEST(RecoveryTest, SideFileNames)
{
    EXPECT_EQ(recovery_path("/rec/abc.mp4"), "/rec/recovery-abc.mp4");
    EXPECT_EQ(old_path("/rec/abc.mp4"), "/rec/abc.dravel-old");
    EXPECT_EQ(old_path("/rec/abc"), "/rec/abc.dravel-old");
    EXPECT_EQ(old_path("/rec/a.b.wav"), "/rec/a.b.dravel-old");
    auto r = recover_in_place("/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to get input file directory");
}

TEST(RecoveryTest, QuickCopySendsNoProgress)
{
    auto [tx, rx] = dravel_async::broadcast<float>(8);
    auto out = temp_dir() / "quick.mp4";
    ASSERT_TRUE(recover({fragmented(), out, tx}));
    tx = {};
    auto v = rx.try_recv();
    EXPECT_FALSE(v);
}
