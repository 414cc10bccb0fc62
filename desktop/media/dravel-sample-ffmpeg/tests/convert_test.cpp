#include <gtest/gtest.h>

#include "dravel_sample_ffmpeg/convert.hpp"

using namespace dravel_sample;
using namespace dravel_sample_ffmpeg;

TEST(ConvertTest, Nv12FrameKeepsPlanesAndPitches)
{
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    planes.push_back({std::vector<std::byte>(1920 * 1080), 1920});
    planes.push_back({std::vector<std::byte>(1920 * 540), 1920});
    MemoryVideoSample sample(1920, 1080, {0, 1}, VideoSampleFormat::NV12, std::move(planes));
    auto frame = video_sample_to_frame(sample);
    EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
    EXPECT_EQ(frame->width, 1920);
    EXPECT_EQ(frame->height, 1080);
    EXPECT_EQ(frame->linesize[0], 1920);
    EXPECT_EQ(frame->linesize[1], 1920);
    EXPECT_EQ(frame->data[2], nullptr);
    // No copy: the frame points into the sample.
    EXPECT_EQ(reinterpret_cast<const std::byte*>(frame->data[0]), sample.data().planes().planes[0].data.data());
}

TEST(ConvertTest, AudioFrameSampleCounts)
{
    struct Case {
        AudioSampleChannelLayout layout;
        std::size_t values;
        int samples;
        int channels;
    };
    for (const auto& c : {Case{AudioSampleChannelLayout::stereo(), 960, 480, 2},
                          Case{AudioSampleChannelLayout::mono(), 960, 960, 1},
                          Case{AudioSampleChannelLayout::custom(6), 600, 100, 6}}) {
        VecAudioSample sample(48000, c.layout, {0, 48000}, c.values / c.channels, std::vector<float>(c.values));
        auto frame = audio_sample_to_frame(sample);
        EXPECT_EQ(frame->nb_samples, c.samples);
        EXPECT_EQ(frame->sample_rate, 48000);
        EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
        EXPECT_EQ(frame->ch_layout.nb_channels, c.channels);
        auto expected = default_channel_layout(c.channels);
        EXPECT_EQ(av_channel_layout_compare(&frame->ch_layout, &expected), 0);
    }
}

TEST(ConvertTest, Checks)
{
    EXPECT_TRUE(check_sample_format(AV_SAMPLE_FMT_FLT));
    for (auto f : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32}) {
        auto r = check_sample_format(f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Unsupported format");
    }
    EXPECT_EQ(*channel_layout_from_count(default_channel_layout(1)), AudioSampleChannelLayout::mono());
    EXPECT_EQ(*channel_layout_from_count(default_channel_layout(2)), AudioSampleChannelLayout::stereo());
    EXPECT_EQ(*channel_layout_from_count(default_channel_layout(3)), AudioSampleChannelLayout::custom(3));
    AVChannelLayout none{};
    auto r = channel_layout_from_count(none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Unsupported channel layout: 0");
}

// The whole pixel-format mapping, pinned.
TEST(ConvertTest, PixelFormatTable)
{
    std::string table;
    for (auto f : {VideoSampleFormat::BGRA, VideoSampleFormat::RGBA, VideoSampleFormat::NV12}) {
        table += std::string(debug_text(f)) + " -> " + pixel_format_name(pixel_format(f)) + "\n";
        EXPECT_EQ(sample_format(pixel_format(f)), f);
    }
    EXPECT_EQ(table, "BGRA -> BGRA\nRGBA -> RGBA\nNV12 -> NV12\n");
    EXPECT_EQ(pixel_format_name(AV_PIX_FMT_YUV420P), "YUV420P");
    EXPECT_FALSE(sample_format(AV_PIX_FMT_YUV420P).has_value());
}
