#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_waveform/waveform.hpp"

using namespace dravel_waveform;
using dravel_media_testing::fixture;

TEST(WaveformTest, BucketSizes)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float pps;
        std::uint64_t size;
    };
    for (const auto& c : {Case{100, 160}, Case{30, 533}, Case{16000, 1}, Case{20000, 0}, Case{-1, 0}, Case{-0.0f, 0},
                          Case{nan, 0}, Case{inf, 0}, Case{0, std::numeric_limits<std::uint64_t>::max()}})
        EXPECT_EQ(bucket_size(c.pps), c.size) << c.pps;
}

TEST(WaveformTest, EasedBytes)
{
    EXPECT_EQ(min_byte(0.0f), 127);
    EXPECT_EQ(max_byte(0.0f), 127);
    EXPECT_EQ(min_byte(-1.0f), 0);
    EXPECT_EQ(max_byte(1.0f), 255);
    EXPECT_EQ(min_byte(-0.5f), 15);
    EXPECT_EQ(max_byte(0.5f), 239);
    EXPECT_EQ(min_byte(0.3f), 255);  // applied as is, whatever the sign
    EXPECT_EQ(max_byte(-0.3f), 0);
}

TEST(WaveformTest, SilenceFullScaleAndCounts)
{
    auto silence = fixture("silence.wav", "-f lavfi -i anullsrc=r=16000:cl=mono -t 1 -c:a pcm_f32le");
    auto w = compute_waveform({silence, 100});
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 200u);  // 16000 values, 160 per bucket
    for (auto b : *w) EXPECT_EQ(b, 127);

    // A square wave that swings the whole range in every bucket.
    auto square = fixture("square.wav",
                          "-f lavfi -i aevalsrc='if(lt(mod(n\\,4)\\,2)\\,1\\,-1)':s=16000:d=0.5 -c:a pcm_f32le");
    auto full = compute_waveform({square, 100});
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), 100u);
    EXPECT_EQ((*full)[0], 0);
    EXPECT_EQ((*full)[1], 255);

    // pps 0: one bucket for the whole audio; above 16000: nothing.
    auto whole = compute_waveform({silence, 0});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 2u);
    auto none = compute_waveform({silence, 20000});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // A short last bucket is still written: 16000 values at 30 pps = 30 full + 1 short.
    auto thirty = compute_waveform({silence, 30});
    ASSERT_TRUE(thirty);
    EXPECT_EQ(thirty->size(), 62u);
}

TEST(WaveformTest, NoAudioAndMissingFile)
{
    auto video = fixture("mute.mp4", "-f lavfi -i testsrc2=size=64x64:rate=10:duration=1 -c:v libx264");
    auto w = compute_waveform({video, 100});
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->empty());

    auto missing = compute_waveform({dravel_media_testing::temp_dir() / "nope.wav", 100});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open decoder");
    EXPECT_EQ(missing.error().cause()->message(), "Input file does not exist");
}
