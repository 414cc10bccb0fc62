#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <unistd.h>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_decode/decoder.hpp"

using namespace dravel_decode;
using dravel_media_testing::fixture;
using dravel_media_testing::LogCapture;

namespace {

double seconds(const dravel_time::Time& t) { return static_cast<double>(t.value) / t.timescale; }

struct Drained {
    std::vector<VideoSampleHandle> video;
    std::vector<AudioSampleHandle> audio;
};

Drained drain(Decoder& d, std::size_t limit = 100000)
{
    Drained out;
    for (std::size_t i = 0; i < limit; ++i) {
        auto s = d.next_sample();
        EXPECT_TRUE(s) << s.error().chain_text();
        if (!s || std::holds_alternative<End>(*s)) break;
        if (auto* v = std::get_if<VideoSampleHandle>(&*s)) out.video.push_back(*v);
        if (auto* a = std::get_if<AudioSampleHandle>(&*s)) out.audio.push_back(*a);
    }
    return out;
}

std::unique_ptr<Decoder> open(DecoderOptions options)
{
    auto d = create_decoder(std::move(options));
    EXPECT_TRUE(d) << d.error().chain_text();
    return d ? std::move(*d) : nullptr;
}

std::filesystem::path av_clip()
{
    return fixture("av.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -g 60 -pix_fmt yuv420p "
                             "-c:a aac -shortest");
}

} // namespace

struct VideoCase {
    const char* name;
    const char* args;
    int frames;
    int rate;
    std::uint32_t width, height;
};

class DecodeVideoTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(DecodeVideoTest, FrameCountTimesAndSize)
{
    const auto& c = GetParam();
    auto path = fixture(c.name, c.args);
    ASSERT_FALSE(path.empty());
    auto d = open({.path = path});
    ASSERT_TRUE(d);
    auto out = drain(*d);
    ASSERT_EQ(out.video.size(), static_cast<std::size_t>(c.frames));
    for (std::size_t i = 0; i < out.video.size(); ++i) {
        const auto& v = *out.video[i];
        EXPECT_NEAR(seconds(v.time()), static_cast<double>(i) / c.rate, 1e-3) << i;
        EXPECT_EQ(v.width(), c.width);
        EXPECT_EQ(v.height(), c.height);
        auto planes = v.data().planes();
        ASSERT_EQ(planes.format, VideoSampleFormat::RGBA);
        ASSERT_EQ(planes.planes.size(), 1u);
        EXPECT_GE(planes.planes[0].bytes_per_row, v.width() * 4);
        EXPECT_EQ(planes.planes[0].bytes_per_row % 32, 0u);
        EXPECT_EQ(planes.planes[0].data.size(), std::size_t(planes.planes[0].bytes_per_row) * v.height());
    }
    // Once exhausted, every read answers End.
    for (int i = 0; i < 3; ++i) {
        auto s = d->next_sample();
        ASSERT_TRUE(s);
        EXPECT_TRUE(std::holds_alternative<End>(*s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeVideoTest,
    ::testing::Values(
        VideoCase{"h264_320x240_30.mp4",
                  "-f lavfi -i testsrc2=size=320x240:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p", 30, 30, 320,
                  240},
        VideoCase{"h264_odd_25.mkv",
                  "-f lavfi -i testsrc2=size=322x182:rate=25:duration=1 -c:v libx264 -pix_fmt yuv444p", 25, 25, 322,
                  182},
        VideoCase{"mpeg4_160x90_60.mov", "-f lavfi -i testsrc2=size=160x90:rate=60:duration=0.5 -c:v mpeg4", 30, 60,
                  160, 90},
        VideoCase{"bframes_24.mp4",
                  "-f lavfi -i testsrc2=size=256x144:rate=24:duration=1 -c:v libx264 -bf 3 -pix_fmt yuv420p", 24, 24,
                  256, 144}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(DecoderTest, ScaleDividesAndTruncates)
{
    auto path = fixture("big.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 2 -c:v libx264 "
                                   "-preset ultrafast -pix_fmt yuv420p");
    auto d = open({.path = path, .video = {.scale = 16.0f}});
    ASSERT_TRUE(d);
    auto out = drain(*d);
    ASSERT_EQ(out.video.size(), 2u);
    EXPECT_EQ(out.video[0]->width(), 120u);
    EXPECT_EQ(out.video[0]->height(), 67u);
}

TEST(DecoderTest, OpenErrors)
{
    auto missing = create_decoder({.path = dravel_media_testing::temp_dir() / "nope.mp4"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Input file does not exist");

    auto no_rgba = create_decoder({.path = av_clip(), .video = {.output_formats = {VideoSampleFormat::NV12}}});
    ASSERT_FALSE(no_rgba);
    EXPECT_NE(no_rgba.error().message().find("RGBA"), std::string::npos);

    // The RGBA requirement applies only to files with video.
    auto wav = fixture("tone.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -c:a pcm_f32le");
    auto audio_only = create_decoder({.path = wav, .video = {.output_formats = {VideoSampleFormat::NV12}}});
    ASSERT_TRUE(audio_only) << audio_only.error().chain_text();
    EXPECT_FALSE((*audio_only)->has_video());

    auto junk = dravel_media_testing::temp_dir() / "junk.mp4";
    { std::ofstream(junk) << "this is not a media file at all"; }
    auto bad = create_decoder({.path = junk});
    EXPECT_FALSE(bad);
}

struct AudioCase {
    const char* name;
    const char* args;
    AudioSampleChannelLayout layout;
    std::uint32_t rate;
    double seconds;
};

class DecodeAudioTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(DecodeAudioTest, BlocksJoinAndCoverTheFile)
{
    const auto& c = GetParam();
    auto path = fixture(c.name, c.args);
    auto d = open({.path = path, .audio = {.channel_layout = c.layout, .sample_rate = c.rate}});
    ASSERT_TRUE(d);
    auto out = drain(*d);
    ASSERT_FALSE(out.audio.empty());
    std::uint64_t total = 0;
    std::int64_t expected_start = out.audio.front()->time().value;
    EXPECT_EQ(expected_start, 0);
    for (const auto& a : out.audio) {
        EXPECT_EQ(a->sample_rate(), c.rate);
        EXPECT_EQ(a->time().timescale, static_cast<std::int32_t>(c.rate));
        EXPECT_EQ(a->channel_layout(), c.layout);
        EXPECT_EQ(a->data().contents().size(), a->samples() * c.layout.channels());
        EXPECT_EQ(a->time().value, expected_start);
        expected_start = a->time().value + static_cast<std::int64_t>(a->samples());
        total += a->samples();
        for (float v : a->data().contents()) ASSERT_LE(std::fabs(v), 1.01f);
    }
    EXPECT_NEAR(static_cast<double>(total) / c.rate, c.seconds, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeAudioTest,
    ::testing::Values(
        AudioCase{"tone48.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a pcm_f32le",
                  AudioSampleChannelLayout::mono(), 44100, 1.0},
        AudioCase{"tone44.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a pcm_s16le",
                  AudioSampleChannelLayout::stereo(), 48000, 1.0},
        AudioCase{"tone16k.m4a", "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1.5 -c:a aac",
                  AudioSampleChannelLayout::mono(), 16000, 1.5}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(DecoderTest, SeekLandsAtOrAfterTheTarget)
{
    // One key frame at 0: the decoder must decode from it and drop up to the target.
    auto d = open({.path = av_clip(), .audio = {.sample_rate = 48000}});
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->seek(1.0));
    auto out = drain(*d);
    ASSERT_FALSE(out.video.empty());
    ASSERT_FALSE(out.audio.empty());
    EXPECT_NEAR(seconds(out.video.front()->time()), 1.0, 1e-6);
    EXPECT_EQ(out.video.size(), 30u);
    for (const auto& a : out.audio) EXPECT_GE(seconds(a->time()), 1.0 - 1e-9);

    // Seeking back to a negative time warns and restarts at 0.
    LogCapture::instance().clear();
    ASSERT_TRUE(d->seek(-1.0));
    EXPECT_TRUE(LogCapture::instance().contains("-1"));
    auto again = drain(*d);
    ASSERT_FALSE(again.video.empty());
    EXPECT_EQ(seconds(again.video.front()->time()), 0.0);
    EXPECT_EQ(again.video.size(), 60u);
}

// Audio alone gives the same blocks as a full decode, no picture, and seeks
// the same way; the accepted picture formats no longer matter.
TEST(DecoderTest, AudioOnlyLeavesTheVideoUndecoded)
{
    auto both = open({.path = av_clip(), .audio = {.sample_rate = 48000}});
    auto alone = open({.path = av_clip(),
                       .video = {.output_formats = {VideoSampleFormat::NV12}},
                       .audio = {.sample_rate = 48000},
                       .audio_only = true});
    ASSERT_TRUE(both && alone);
    EXPECT_TRUE(both->has_video());
    EXPECT_FALSE(alone->has_video());
    EXPECT_TRUE(alone->has_audio());
    for (double at : {0.0, 1.0}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(both->seek(at));
        ASSERT_TRUE(alone->seek(at));
        auto full = drain(*both);
        auto sound = drain(*alone);
        EXPECT_FALSE(full.video.empty());
        EXPECT_TRUE(sound.video.empty());
        ASSERT_EQ(sound.audio.size(), full.audio.size());
        ASSERT_FALSE(sound.audio.empty());
        EXPECT_GE(seconds(sound.audio.front()->time()), at - 1e-9);
        for (std::size_t i = 0; i < sound.audio.size(); ++i) {
            EXPECT_EQ(sound.audio[i]->time().value, full.audio[i]->time().value);
            auto a = sound.audio[i]->data().contents(), b = full.audio[i]->data().contents();
            ASSERT_EQ(a.size(), b.size());
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
        }
    }

    // A file without sound gives nothing at all.
    auto silent = fixture("silent.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v libx264 "
                                        "-pix_fmt yuv420p");
    auto none = open({.path = silent, .audio_only = true});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_video());
    EXPECT_FALSE(none->has_audio());
    auto empty = drain(*none);
    EXPECT_TRUE(empty.video.empty());
    EXPECT_TRUE(empty.audio.empty());
}

TEST(DecoderTest, ExtraStreamsArePassedOver)
{
    auto path = fixture("extra.mkv",
                        "-f lavfi -i testsrc2=size=160x120:rate=10:duration=1 -f lavfi -i "
                        "sine=frequency=440:duration=1 -f lavfi -i sine=frequency=880:duration=1 -map 0 -map 1 -map 2 "
                        "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le");
    auto d = open({.path = path});
    ASSERT_TRUE(d);
    auto out = drain(*d);
    EXPECT_EQ(out.video.size(), 10u);
    EXPECT_FALSE(out.audio.empty());
}

TEST(DecoderTest, SizeChangeMidStreamRebuildsTheScaler)
{
    auto a = fixture("part_a.ts", "-f lavfi -i testsrc2=size=320x240:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
    auto b = fixture("part_b.ts", "-f lavfi -i testsrc2=size=160x96:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
    auto joined = dravel_media_testing::temp_dir() / "joined.ts";
    dravel_media_testing::run("cat '" + a.string() + "' '" + b.string() + "' > '" + joined.string() + "'");
    auto d = open({.path = joined, .video = {.scale = 2.0f}});
    ASSERT_TRUE(d);
    auto out = drain(*d);
    ASSERT_GE(out.video.size(), 18u);
    EXPECT_EQ(out.video.front()->width(), 160u);
    EXPECT_EQ(out.video.back()->width(), 80u);
    EXPECT_EQ(out.video.back()->height(), 48u);
}

TEST(DecoderTest, SharedPoolSamplesLieInPooledBuffers)
{
    dravel_shared_pool::ProducerPoolOptions options;
    options.scope = "decodetest" + std::to_string(::getpid());
    dravel_shared_pool::ProducerPool pool(options);
    auto d = open({.path = av_clip(), .shared_pool = pool});
    ASSERT_TRUE(d);
    int seen = 0;
    for (int i = 0; i < 20 && seen < 3; ++i) {
        auto s = d->next_sample();
        ASSERT_TRUE(s);
        if (auto* v = std::get_if<VideoSampleHandle>(&*s)) {
            ++seen;
            auto shared = (*v)->data().shared();
            ASSERT_TRUE(shared.has_value());
            EXPECT_EQ(shared->format, VideoSampleFormat::RGBA);
        }
    }
    EXPECT_EQ(seen, 3);
}

TEST(DecoderTest, DurationAndDiagnostics)
{
    auto d = open({.path = av_clip()});
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->duration(), 2.0, 0.05);
    LogCapture::instance().clear();
    d->log_diagnostics();
    auto lines = LogCapture::instance().messages("dravel_decode");
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Decoder diagnostics:");
    EXPECT_EQ(lines[3], " - Video diagnostics:");
}
