#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <dravel_audio_filter/memory_source.hpp>
#include <dravel_audio_filter_volume/volume.hpp>

namespace dravel_audio_filter_volume {
namespace {

using dravel_audio_filter::AudioRead;
using dravel_audio_filter::MemorySource;

std::vector<float> ramp(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.37f * std::sin(float(i) * 0.013f) + 1e-7f * float(i);
    return v;
}

TEST(VolumeFilter, GainPerVolume)
{
    struct Case {
        float volume;
        float factor;      // expected multiplier of each sample
        bool bit_exact;    // passes untouched
    };
    const Case cases[] = {
        {0.0f, 1.0f, true},
        {0.004f, 1.0f, true},   // gain about 1.00092, inside the unity band
        {-10.0f, 0.1f, false},
        {10.0f, 10.0f, false},
        {-3.0f, 0.50118723f, false},
    };
    const auto input = ramp(3000);
    for (const auto& c : cases) {
        auto filter = VolumeFilter(std::make_unique<MemorySource>(input, 1, 1024));
        filter.set_volume(c.volume);
        std::vector<float> d(1024);
        std::size_t at = 0;
        for (;;) {
            auto r = filter.read(1, d);
            ASSERT_TRUE(r);
            if (r->is_end()) break;
            for (std::size_t i = 0; i < r->frames; ++i) {
                if (c.bit_exact) {
                    ASSERT_EQ(std::memcmp(&d[i], &input[at + i], sizeof(float)), 0) << c.volume;
                } else {
                    ASSERT_FLOAT_EQ(d[i], input[at + i] * c.factor) << c.volume;
                }
            }
            at += r->frames;
        }
        EXPECT_EQ(at, input.size());
    }
}

TEST(VolumeFilter, OnlyWrittenSamplesAreScaledAndEndTouchesNothing)
{
    auto filter = VolumeFilter(std::make_unique<MemorySource>(std::vector<float>(2 * 300, 1.0f), 2, 1024));
    filter.set_volume(-10.0f);
    std::vector<float> d(2 * 1024, 5.0f);
    auto r = filter.read(2, d);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, AudioRead::data(0, 300));
    EXPECT_FLOAT_EQ(d[599], 0.1f);
    EXPECT_EQ(d[600], 5.0f);
    std::fill(d.begin(), d.end(), 5.0f);
    EXPECT_TRUE(filter.read(2, d)->is_end());
    EXPECT_EQ(d[0], 5.0f);
    // Errors pass through untouched too.
    EXPECT_EQ(filter.read(1, d).error().display(), "Channel count mismatch");
    EXPECT_EQ(d[0], 5.0f);
}

TEST(VolumeFilter, SeekIsForwarded)
{
    std::vector<float> input(2000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = float(i);
    auto filter = VolumeFilter(std::make_unique<MemorySource>(input, 1, 512));
    ASSERT_TRUE(filter.seek(1500));
    std::vector<float> d(512);
    EXPECT_EQ(*filter.read(1, d), AudioRead::data(1500, 500));
    EXPECT_EQ(d[0], 1500.0f);
    EXPECT_FALSE(filter.seek(-1));
}

} // namespace
} // namespace dravel_audio_filter_volume
