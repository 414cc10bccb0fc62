#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <dravel_media_testing/fixtures.hpp>

#include "dravel_encode/encoder.hpp"

using namespace dravel_encode;
using namespace dravel_sample;
using dravel_media_testing::LogCapture;
using dravel_media_testing::probe_duration;
using dravel_media_testing::probe_streams;
using dravel_media_testing::temp_dir;

namespace {

VideoSampleHandle frame(std::uint32_t w, std::uint32_t h, Time t, VideoSampleFormat format = VideoSampleFormat::BGRA)
{
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    if (format == VideoSampleFormat::NV12) {
        planes.push_back({std::vector<std::byte>(std::size_t(w) * h, std::byte{90}), w});
        planes.push_back({std::vector<std::byte>(std::size_t(w) * ((h + 1) / 2), std::byte{128}), w});
    } else {
        std::vector<std::byte> px(std::size_t(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::byte>((i * 13 + t.value) & 0xff);
        planes.push_back({std::move(px), w * 4});
    }
    return std::make_shared<MemoryVideoSample>(w, h, t, format, std::move(planes));
}

AudioSampleHandle block(std::int64_t start, std::uint32_t rate, AudioSampleChannelLayout layout, std::uint64_t n = 480)
{
    std::vector<float> v(n * layout.channels());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.25f * static_cast<float>((i % 100) / 50.0 - 1.0);
    return std::make_shared<VecAudioSample>(rate, layout, Time{start, static_cast<std::int32_t>(rate)}, n, std::move(v));
}

// What the video encoder logged, less its periodic stats line, which appears
// or not depending on how long encoding takes on a busy machine.
std::unique_ptr<Encoder> make(EncoderOptions options)
{
    auto e = create_encoder(std::move(options));
    EXPECT_TRUE(e) << e.error().chain_text();
    return e ? std::move(*e) : nullptr;
}

std::string file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(EncoderTest, NothingEnabledCreatesNothing)
{
    auto path = temp_dir() / "none.mp4";
    auto e = create_encoder({.path = path});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "At least one of audio or video must be enabled");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EncoderTest, WavOfFloatPcm)
{
    auto path = temp_dir() / "mic.wav";
    auto e = make({.path = path, .audio = AudioCodec::Wav});
    ASSERT_TRUE(e);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(e->send_audio_sample(block(i * 480, 48000, AudioSampleChannelLayout::mono())));
    ASSERT_TRUE(e->finish());
    auto streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "pcm_f32le");
    EXPECT_EQ(streams[0]["sample_rate"], "48000");
    EXPECT_EQ(streams[0]["channels"], "1");
    EXPECT_NEAR(probe_duration(path), 1.0, 0.001);
}

TEST(EncoderTest, Mp4WithH264AndAac)
{
    auto path = temp_dir() / "export.mp4";
    auto e = make({.path = path, .video = true, .audio = AudioCodec::Aac});
    ASSERT_TRUE(e);
    // Video on the nanosecond clock, audio counted in samples: one start for both.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(e->send_video_sample(frame(320, 240, Time{i * 1'000'000'000LL / 30, 1'000'000'000})));
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(e->send_audio_sample(block((i * 3 + k) * 480, 48000, AudioSampleChannelLayout::stereo())));
    }
    ASSERT_TRUE(e->finish());
    auto streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], "320");
    EXPECT_EQ(streams[0]["height"], "240");
    EXPECT_EQ(streams[0]["nb_read_frames"], "30");
    EXPECT_EQ(streams[1]["codec_name"], "aac");
    EXPECT_EQ(streams[1]["channels"], "2");
    EXPECT_NEAR(probe_duration(path), 1.0, 0.1);
}

TEST(EncoderTest, OddSizeIsRaisedToEvenWithWarnings)
{
    auto path = temp_dir() / "odd.mp4";
    LogCapture::instance().clear();
    auto e = make({.path = path, .video = true});
    ASSERT_TRUE(e);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(e->send_video_sample(frame(1921, 1081, Time{i, 30})));
    ASSERT_TRUE(e->finish());
    auto streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["width"], "1922");
    EXPECT_EQ(streams[0]["height"], "1082");
    EXPECT_EQ(streams[0]["pix_fmt"], "yuv420p");
    EXPECT_EQ(streams[0]["nb_read_frames"], "3");
    const auto warnings = LogCapture::instance().warnings("dravel_encode::ffmpeg::video");
    const std::vector<std::string> expected = {
        "using adjusted width and height for window, this might result in artifacts",
        "Encoding requires explicit conversion, this will require more resources:",
        " - width and height are different from the encoder's (1921x1081) vs target (1922x1082)",
        " - pixel format is different from the encoder's (source=BGRA, target=YUV420P)"};
    EXPECT_EQ(warnings, expected);
}

TEST(EncoderTest, Nv12NeedsNoConversion)
{
    auto path = temp_dir() / "nv12.mp4";
    LogCapture::instance().clear();
    auto e = make({.path = path, .video = true});
    ASSERT_TRUE(e);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(e->send_video_sample(frame(1920, 1080, Time{i, 30}, VideoSampleFormat::NV12)));
    ASSERT_TRUE(e->finish());
    EXPECT_TRUE(LogCapture::instance().warnings("dravel_encode::ffmpeg::video").empty());
    auto streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["nb_read_frames"], "2");
}

TEST(EncoderTest, RepeatedTimesAreCompensatedThenDropped)
{
    auto path = temp_dir() / "pts.mp4";
    LogCapture::instance().clear();
    auto e = make({.path = path, .video = true});
    ASSERT_TRUE(e);
    // Timescale 120: the values are the pts. 0, 0, 0, 1, 2 -> 0, 1, dropped, dropped, 2.
    for (std::int64_t v : {0, 0, 0, 1, 2}) ASSERT_TRUE(e->send_video_sample(frame(64, 64, Time{v, 120})));
    ASSERT_TRUE(e->finish());
    std::vector<std::string> warnings;
    for (auto& m : LogCapture::instance().warnings("dravel_encode::ffmpeg::video"))
        if (m.starts_with("PTS")) warnings.push_back(m);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "PTS is not monotonic, compensating (received 0, setting 1) (original 0 timebase Rational(1/120))");
    EXPECT_EQ(probe_streams(path)[0]["nb_read_frames"], "3");
}

TEST(EncoderTest, VideoWaitsForTheFirstAudioSample)
{
    auto path = temp_dir() / "wait.mp4";
    auto e = make({.path = path, .video = true, .audio = AudioCodec::Aac});
    ASSERT_TRUE(e);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(e->send_video_sample(frame(128, 96, Time{i, 30})));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // not even a header yet
    ASSERT_TRUE(e->send_audio_sample(block(0, 48000, AudioSampleChannelLayout::mono())));
    ASSERT_TRUE(e->finish());
    auto streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["nb_frames"], "10");
}

TEST(EncoderTest, RoutingErrors)
{
    auto e = make({.path = temp_dir() / "never.mp4", .video = true, .audio = AudioCodec::Aac});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->send_video_sample(frame(64, 64, Time{0, 30})));
    auto fin = e->finish();
    ASSERT_FALSE(fin);
    EXPECT_EQ(fin.error().message(),
              "Encoder has not been initialized correctly, this usually means some outputs did not receive any sample.");

    auto audio_only = make({.path = temp_dir() / "a.wav", .audio = AudioCodec::Wav});
    ASSERT_TRUE(audio_only);
    auto v = audio_only->send_video_sample(frame(64, 64, Time{0, 30}));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "Sent video sample, but video is not enabled");

    auto video_only = make({.path = temp_dir() / "v.mp4", .video = true});
    auto a = video_only->send_audio_sample(block(0, 48000, AudioSampleChannelLayout::mono()));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "Sent audio sample, but audio is not enabled");

    auto custom = make({.path = temp_dir() / "c.wav", .audio = AudioCodec::Wav});
    auto c = custom->send_audio_sample(block(0, 48000, AudioSampleChannelLayout::custom(3)));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "Custom layout is not supported for encoder: 3");

    auto bad = create_encoder({.path = temp_dir() / "x.unknownext", .video = true});
    EXPECT_FALSE(bad);
}

TEST(EncoderTest, FragmentedMp4)
{
    auto path = temp_dir() / "frag.mp4";
    auto e = make({.path = path, .video = true, .fragmented = true});
    ASSERT_TRUE(e);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(e->send_video_sample(frame(160, 120, Time{i, 30})));
    ASSERT_TRUE(e->finish());
    const auto bytes = file_bytes(path);
    EXPECT_NE(bytes.find("moof"), std::string::npos);
    EXPECT_EQ(probe_streams(path)[0]["nb_read_frames"], "20");
}

TEST(EncoderTest, AudioRepeatsMoveForwardAndEarlyAudioStartsAtZero)
{
    auto path = temp_dir() / "early.mp4";
    LogCapture::instance().clear();
    auto e = make({.path = path, .video = true, .audio = AudioCodec::Aac});
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->send_video_sample(frame(64, 64, Time{1, 10})));  // starts at 0.1 s
    ASSERT_TRUE(e->send_audio_sample(block(0, 48000, AudioSampleChannelLayout::mono())));  // before the start
    ASSERT_TRUE(e->send_audio_sample(block(4800 + 480, 48000, AudioSampleChannelLayout::mono())));
    ASSERT_TRUE(e->send_audio_sample(block(4800 + 480, 48000, AudioSampleChannelLayout::mono())));  // a repeat
    for (int k = 0; k < 200; ++k)  // blocks that overlap by a few samples, as clocks jitter
        ASSERT_TRUE(e->send_audio_sample(block(4800 + 960 + k * 477, 48000, AudioSampleChannelLayout::mono())));
    ASSERT_TRUE(e->finish());
    auto warnings = LogCapture::instance().warnings("dravel_encode::ffmpeg::audio");
    warnings.resize(std::min<std::size_t>(warnings.size(), 2));
    const std::vector<std::string> expected = {"PTS is not monotonic, fixing it -4800 -> 0",
                                               "PTS is not monotonic, fixing it 480 -> 960"};
    EXPECT_EQ(warnings, expected);
}

namespace {

struct Packet {
    double pts = 0;
};

// The video packets of a file as ffprobe reads them, in file order.
std::vector<Packet> probe_packets(const std::filesystem::path& path, const std::string& extra = {})
{
    const std::string text = dravel_media_testing::run("ffprobe -v error -select_streams v " + extra +
                                                       " -show_entries packet=pts_time -of csv=p=0 '" +
                                                       path.string() + "' 2>/dev/null");
    std::vector<Packet> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Packet p;
        if (std::sscanf(line.c_str(), "%lf", &p.pts) == 1) out.push_back(p);
    }
    return out;
}

VideoSampleHandle at_ms(std::int64_t ms) { return frame(160, 120, Time{ms, 1000}); }

constexpr double kTick = 1.0 / 120;  // the video encoder's clock

} // namespace

// Each round is read back from the file while the encoder still has it open,
// as a reader does after a crash: every frame sent before the flush is there,
// at its own time, whatever the gaps between frames (a still screen sends one
// every half second).
TEST(EncoderFlushTest, EveryFrameSentBeforeAFlushReadsBackAtItsTime)
{
    const std::vector<std::vector<std::int64_t>> rounds = {
        {0, 33, 67, 100, 133, 167, 200},  // 30 frames per second
        {700},                            // a still screen's repeats
        {1200},
        {1300},
        {1700, 1733, 1767},               // moving again
        {},                               // nothing new: a flush with nothing waiting
        {2267},
    };
    auto path = temp_dir() / "live.mp4";
    auto e = make({.path = path, .video = true, .fragmented = true});
    ASSERT_TRUE(e);
    std::vector<std::int64_t> sent;
    for (const auto& round : rounds) {
        for (auto ms : round) {
            ASSERT_TRUE(e->send_video_sample(at_ms(ms)));
            sent.push_back(ms);
        }
        EXPECT_EQ(e->unflushed_since().has_value(), !round.empty());
        ASSERT_TRUE(e->flush());
        EXPECT_FALSE(e->unflushed_since());
        const auto packets = probe_packets(path);
        ASSERT_EQ(packets.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(packets[i].pts, sent[i] / 1000.0, kTick) << i;
        // The newest frame lasts until the flush, no longer than the one before it.
        const std::int64_t last = sent.back(), gap = sent.size() > 1 ? last - sent[sent.size() - 2] : 0;
        const double end = probe_duration(path);
        EXPECT_GE(end, last / 1000.0) << last;
        EXPECT_LE(end, (last + gap) / 1000.0 + kTick) << last;
    }
    ASSERT_TRUE(e->finish());
    const auto packets = probe_packets(path);
    ASSERT_EQ(packets.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(packets[i].pts, sent[i] / 1000.0, kTick) << i;
}

// The newest frame at a flush has no successor yet: it lasts until the
// flush, but no longer than the frame before it. A frame made before the
// flush and sent after it starts where the held one now ends; nothing is lost
// and times keep increasing.
TEST(EncoderFlushTest, TheNewestFrameLastsUntilTheFlushAtMostAsLongAsTheOneBefore)
{
    struct Case {
        std::vector<std::int64_t> before_flush;
        double min_end, max_end;  // where the file ends after the flush
    };
    const std::vector<Case> cases = {
        {{0}, 0.0, kTick},                    // nothing to go by
        {{0, 500, 1000}, 1.2, 1.5},           // a still screen's repeats: up to the flush
        {{0, 33, 67, 100}, 0.1 + 4 * kTick, 0.1 + 4 * kTick},  // one frame's time
        {{0, 3000}, 3.2, 5.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before_flush.back());
        auto path = temp_dir() / ("held" + std::to_string(n++) + ".mp4");
        auto e = make({.path = path, .video = true, .fragmented = true});
        ASSERT_TRUE(e);
        for (auto ms : c.before_flush) ASSERT_TRUE(e->send_video_sample(at_ms(ms)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(e->flush());
        const double end = probe_duration(path);
        EXPECT_GE(end, c.min_end - kTick / 2);
        EXPECT_LE(end, c.max_end + kTick / 2);

        const std::int64_t last = c.before_flush.back();
        ASSERT_TRUE(e->send_video_sample(at_ms(last + 20)));  // made before the flush
        ASSERT_TRUE(e->send_video_sample(at_ms(last + 5000)));
        ASSERT_TRUE(e->finish());
        const auto packets = probe_packets(path);
        ASSERT_EQ(packets.size(), c.before_flush.size() + 2);
        for (std::size_t i = 0; i < c.before_flush.size(); ++i)
            EXPECT_NEAR(packets[i].pts, c.before_flush[i] / 1000.0, kTick) << i;
        EXPECT_NEAR(packets[packets.size() - 2].pts, std::max(end, (last + 20) / 1000.0), kTick);
        EXPECT_NEAR(packets.back().pts, (last + 5000) / 1000.0, kTick);
    }
}

// A flush before the header, twice in a row, or after finish changes nothing;
// a WAV file (no fragments) takes flushes as well.
TEST(EncoderFlushTest, FlushesWithNothingToWriteAreHarmless)
{
    struct Case {
        std::string file;
        bool video;
        std::optional<AudioCodec> audio;
    };
    for (const Case& c : {Case{"idle.mp4", true, std::nullopt}, Case{"idle.wav", false, AudioCodec::Wav}}) {
        SCOPED_TRACE(c.file);
        auto path = temp_dir() / c.file;
        auto e = make({.path = path, .video = c.video, .fragmented = true, .audio = c.audio});
        ASSERT_TRUE(e);
        auto send = [&](int i) {
            return c.video ? e->send_video_sample(at_ms(i * 100))
                           : e->send_audio_sample(block(i * 4800, 48000, AudioSampleChannelLayout::mono(), 4800));
        };
        EXPECT_FALSE(e->unflushed_since());
        ASSERT_TRUE(e->flush());  // nothing sent, no header yet
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(send(i));
            ASSERT_TRUE(e->unflushed_since());
            ASSERT_TRUE(e->flush());
            ASSERT_TRUE(e->flush());
            EXPECT_FALSE(e->unflushed_since());
        }
        ASSERT_TRUE(e->finish());
        ASSERT_TRUE(e->flush());
        auto streams = probe_streams(path);
        ASSERT_EQ(streams.size(), 1u);
        if (c.video) EXPECT_EQ(streams[0]["nb_read_frames"], "10");
        EXPECT_NEAR(probe_duration(path), 1.0, c.video ? 0.1 : 0.001);
    }
}

// A finished recording that was flushed along the way keeps its length and
// can be read from the middle.
TEST(EncoderFlushTest, AFinishedFlushedFileKeepsItsDurationAndSeeks)
{
    auto path = temp_dir() / "finished.mp4";
    auto e = make({.path = path, .video = true, .fragmented = true});
    ASSERT_TRUE(e);
    for (int i = 0; i <= 150; ++i) {
        ASSERT_TRUE(e->send_video_sample(at_ms(i * 100 / 3)));
        if (i % 8 == 7) ASSERT_TRUE(e->flush());
    }
    ASSERT_TRUE(e->finish());
    EXPECT_NEAR(probe_duration(path), 5.0, 0.1);
    EXPECT_EQ(probe_streams(path)[0]["nb_read_frames"], "151");
    // Reading from 2.5 s starts at the key frame before it (one a second).
    const auto from_middle = probe_packets(path, "-read_intervals 2.5%+#5");
    ASSERT_EQ(from_middle.size(), 5u);
    EXPECT_LE(from_middle[0].pts, 2.5 + kTick);
    EXPECT_GE(from_middle[0].pts, 1.5 - kTick);
}
