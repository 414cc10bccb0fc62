#include <gtest/gtest.h>

#include <dravel_decode/decoder.hpp>
#include <dravel_media_testing/fixtures.hpp>

#include "dravel_muxer/muxer.hpp"

using namespace dravel_muxer;
using dravel_media_testing::fixture;
using dravel_media_testing::probe_streams;
using dravel_media_testing::temp_dir;

namespace {

std::filesystem::path tone()
{
    return fixture("tone4.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -c:a pcm_f32le");
}

std::filesystem::path clip()
{
    return fixture("clip4.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=4 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -pix_fmt yuv420p -c:a aac");
}

double first_time(const std::filesystem::path& file, bool video)
{
    auto d = dravel_decode::create_decoder({.path = file});
    EXPECT_TRUE(d);
    for (int i = 0; i < 100; ++i) {
        auto s = (*d)->next_sample();
        if (!s || std::holds_alternative<dravel_decode::End>(*s)) break;
        if (video) {
            if (auto* v = std::get_if<dravel_sample::VideoSampleHandle>(&*s))
                return double((*v)->time().value) / (*v)->time().timescale;
        } else if (auto* a = std::get_if<dravel_sample::AudioSampleHandle>(&*s)) {
            return double((*a)->time().value) / (*a)->time().timescale;
        }
    }
    return -1;
}

} // namespace

TEST(MuxerTest, AudioOnlyAfterOffsetIsWav)
{
    auto out = temp_dir() / "tail.wav";
    ASSERT_TRUE(mux({.output_path = out, .audio_input = MuxerInput{tone(), 2.0}}));
    auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "pcm_f32le");
    EXPECT_EQ(streams[0]["sample_rate"], "48000");
    EXPECT_EQ(streams[0]["channels"], "2");
    // Blocks that straddle 2.0 s are dropped whole: a little under 2 s remains.
    const double d = dravel_media_testing::probe_duration(out);
    EXPECT_LE(d, 2.0 + 1e-6);
    EXPECT_GE(d, 1.95);
}

TEST(MuxerTest, AudioAndVideoWithTheirOwnOffsets)
{
    auto out = temp_dir() / "both.mp4";
    ASSERT_TRUE(mux({.output_path = out, .audio_input = MuxerInput{clip(), 2.0}, .video_input = MuxerInput{clip(), 1.5}}));
    auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["nb_read_frames"], "75");  // 4 s - 1.5 s at 30 fps
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_NEAR(first_time(out, true), 0.0, 1e-6);
    EXPECT_NEAR(first_time(out, false), 0.0, 0.03);
}

TEST(MuxerTest, Errors)
{
    auto out = temp_dir() / "neg.wav";
    auto neg = mux({.output_path = out, .audio_input = MuxerInput{tone(), -1.0}});
    ASSERT_FALSE(neg);
    EXPECT_EQ(neg.error().message(), "Start offset must be non-negative");
    EXPECT_FALSE(std::filesystem::exists(out));

    auto none = mux({.output_path = temp_dir() / "none.mp4"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "At least one of audio or video must be enabled");

    // No audio passes the offset: the video waits in the encoder for ever.
    auto beyond = mux({.output_path = temp_dir() / "beyond.mp4",
                       .audio_input = MuxerInput{tone(), 10.0},
                       .video_input = MuxerInput{clip(), 0.0}});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message(),
              "Encoder has not been initialized correctly, this usually means some outputs did not receive any sample.");
}

TEST(MuxerTest, ProgressAndAbandonedProgress)
{
    // Progress goes out every half second: the clip is long enough that
    // muxing it takes several times that even on a fast machine (8 s of it
    // once took under half a second, and the abandoned receiver went unseen).
    auto long_clip = fixture("long40.mp4", "-f lavfi -i testsrc2=size=640x360:rate=30:duration=40 -c:v libx264 "
                                         "-preset ultrafast -pix_fmt yuv420p");
    {
        auto [tx, rx] = dravel_async::broadcast<float>(64);
        ASSERT_TRUE(mux({.output_path = temp_dir() / "p.mp4", .video_input = MuxerInput{long_clip, 0.0}, .progress = tx}));
        tx = {};
        std::vector<float> seen;
        while (true) {
            auto v = rx.try_recv();
            if (!v) break;
            seen.push_back(*v);
        }
        ASSERT_FALSE(seen.empty());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_GT(seen[i], 0.0f);
            EXPECT_LE(seen[i], 1.0f);
            if (i) EXPECT_GE(seen[i], seen[i - 1]);
        }
    }
    {
        auto [tx, rx] = dravel_async::broadcast<float>(64);
        { auto gone = std::move(rx); }
        auto r = mux({.output_path = temp_dir() / "q.mp4", .video_input = MuxerInput{long_clip, 0.0}, .progress = tx});
        EXPECT_FALSE(r);
    }
}
