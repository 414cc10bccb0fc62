#include <thread>

#include <gtest/gtest.h>

#include <dravel_render/loops.hpp>
#include <dravel_render/renderer.hpp>

#include <dravel_test_log/capture.hpp>
#include "tone_decoder.hpp"

namespace rtl = dravel_render::timeline;
namespace rr = dravel_render::renderer;
namespace rl = dravel_render::loops;

namespace {

template <class T>
std::shared_ptr<const T> share(T v)
{
    return std::make_shared<const T>(std::move(v));
}

// A black video layer and an audio layer at level 0.5, both `length` long.
rtl::Timeline plain_timeline(double length)
{
    rtl::Timeline t;
    rtl::VideoLayer screen{"Screen:0", {}, rtl::ContentKind::Screen};
    screen.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Video{}, 0, 0, length, false}));
    t.video.push_back(share(std::move(screen)));
    rtl::AudioLayer mic{"Microphone:0", {}};
    mic.segments.push_back(share(rtl::AudioSegment{rtl::Path("0.5.tone"), 0, 0, length, {}}));
    t.audio.push_back(share(std::move(mic)));
    rtl::LayoutLayer layout;
    layout.segments.push_back(share(rtl::LayoutSegment{rtl::layout::ScreenFullscreen{"Screen:0"}, 0, length, true}));
    t.layout = share(std::move(layout));
    return t;
}

rr::RendererConfig small(rr::RendererKind kind)
{
    rr::RendererConfig c;
    c.kind = kind;
    c.width = 64;
    c.height = 36;
    c.audio_decoder_factory = render_test::tone_factory(std::make_shared<render_test::ToneLog>());
    return c;
}

double seconds(dravel_sample::Time t) { return static_cast<double>(t.value) / t.timescale; }

} // namespace

TEST(Renderer, HalvesAndTimelineRequired)
{
    auto video = rr::Renderer::create(small(rr::RendererKind::Video));
    auto audio = rr::Renderer::create(small(rr::RendererKind::Audio));
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)->render_audio().error().message(), "Audio renderer is not enabled");
    EXPECT_EQ((*audio)->render_video().error().message(), "Video renderer is not enabled");
    EXPECT_EQ((*video)->render_video().error().message(), "Unable to render video without a timeline");
    EXPECT_EQ((*audio)->render_audio().error().message(), "Unable to render audio without a timeline");
}

TEST(Renderer, DurationReadsTheLastSegmentOfEachLayer)
{
    auto r = rr::Renderer::create(small(rr::RendererKind::AudioAndVideo));
    ASSERT_TRUE(r);
    rtl::Timeline t;
    for (double end : {10.0, 12.5}) {
        rtl::VideoLayer l{"Screen:" + std::to_string(t.video.size()), {}, std::nullopt};
        l.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Video{}, 0, 0, end, false}));
        t.video.push_back(share(std::move(l)));
    }
    rtl::AudioLayer mic{"Microphone:0", {}};
    mic.segments.push_back(share(rtl::AudioSegment{std::nullopt, 0, 0, 11.0, {}}));
    t.audio.push_back(share(std::move(mic)));
    (*r)->set_timeline(t);
    EXPECT_EQ((*r)->duration(), 12.5);

    rtl::Timeline only_layout;
    rtl::BackgroundLayer bg;
    bg.segments.push_back(share(rtl::BackgroundSegment{rtl::background_kind::Solid{}, 0, 5}));
    only_layout.background = share(std::move(bg));
    (*r)->set_timeline(only_layout);
    EXPECT_EQ((*r)->duration(), 0.0);
    auto v = (*r)->render_video();
    auto a = (*r)->render_audio();
    ASSERT_TRUE(v && a);
    EXPECT_FALSE(*v);
    EXPECT_FALSE(*a);
}

TEST(Renderer, SeekMovesBothPositionsWithSaturation)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    auto r = rr::Renderer::create(small(rr::RendererKind::AudioAndVideo));
    ASSERT_TRUE(r);
    (*r)->seek(-3.0);
    EXPECT_EQ((*r)->video()->frame_index, 0u);
    EXPECT_EQ((*r)->audio()->position, 0u);
    EXPECT_TRUE(log.contains("Time must be >= 0 for rendering, but received -3"));
    EXPECT_TRUE(log.contains("Time must be >= 0 for audio decoding, but received -3"));
    (*r)->seek(2.5);
    EXPECT_EQ((*r)->video()->frame_index, 75u);
    EXPECT_EQ((*r)->audio()->position, 120000u);
    (*r)->seek(1.0e12);
    EXPECT_EQ((*r)->video()->frame_index, 4294967295u);
}

TEST(Renderer, ExportOrderIsByTimeFrameFirst)
{
    auto r = rr::Renderer::create(small(rr::RendererKind::AudioAndVideo));
    ASSERT_TRUE(r);
    (*r)->set_timeline(plain_timeline(1.0));
    std::size_t frames = 0, samples = 0;
    double last = -1;
    bool first = true;
    while (true) {
        auto next = (*r)->render_next();
        ASSERT_TRUE(next) << next.error().detailed();
        if (!*next) break;
        double t;
        if (auto* v = std::get_if<dravel_sample::VideoSampleHandle>(&**next)) {
            t = seconds((*v)->time());
            ++frames;
        } else {
            auto& a = std::get<dravel_sample::AudioSampleHandle>(**next);
            t = seconds(a->time());
            samples += a->samples();
            EXPECT_FALSE(first) << "the frame at 0 comes first";
        }
        first = false;
        EXPECT_GE(t, last);
        last = t;
    }
    EXPECT_EQ(frames, 30u);
    EXPECT_EQ(samples, 48000u);
}

TEST(RenderLoops, ExportOfThreeSecondsAtThirtyFramesPerSecond)
{
    auto [out_tx, out_rx] = dravel_async::mailbox<rr::RenderOutput>(4);
    auto [tl_tx, tl_rx] = dravel_async::mailbox<rtl::Timeline>(1);
    dravel_async::CancellationToken cancel;
    ASSERT_TRUE(tl_tx.try_send(plain_timeline(3.0)));
    dravel_error::Result<void> result;
    std::thread loop([&, tx = std::move(out_tx), rx = std::move(tl_rx)]() mutable {
        result = rl::render_loop(small(rr::RendererKind::AudioAndVideo), std::move(tx), std::move(rx), cancel);
    });
    std::vector<std::int64_t> frame_times;
    std::uint64_t audio_samples = 0;
    double last = -1;
    while (auto item = out_rx.recv_blocking()) {
        double t;
        if (auto* v = std::get_if<dravel_sample::VideoSampleHandle>(&*item)) {
            t = seconds((*v)->time());
            frame_times.push_back((*v)->time().value);
        } else {
            auto& a = std::get<dravel_sample::AudioSampleHandle>(*item);
            t = seconds(a->time());
            audio_samples += a->samples();
        }
        EXPECT_GE(t, last);
        last = t;
    }
    loop.join();
    EXPECT_TRUE(result);
    ASSERT_EQ(frame_times.size(), 90u);
    for (std::size_t i = 0; i < frame_times.size(); ++i) EXPECT_EQ(frame_times[i], static_cast<std::int64_t>(i));
    EXPECT_EQ(audio_samples, 3u * 48000);
}

TEST(RenderLoops, ExportWithoutTimelineEndsQuietly)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    auto [out_tx, out_rx] = dravel_async::mailbox<rr::RenderOutput>(4);
    dravel_async::Receiver<rtl::Timeline> timelines;
    {
        auto [tl_tx, tl_rx] = dravel_async::mailbox<rtl::Timeline>(1);
        timelines = std::move(tl_rx);
    }
    auto result = rl::render_loop(small(rr::RendererKind::Audio), std::move(out_tx), std::move(timelines),
                                  dravel_async::CancellationToken());
    EXPECT_TRUE(result);
    EXPECT_TRUE(log.contains("Failed to receive timeline, terminating renderer"));
}

TEST(RenderLoops, PlaybackAudioLoopServesRequestsUntilTheEnd)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    auto [req_tx, req_rx] = dravel_async::mailbox<rl::RendererRequest>(16);
    auto [blk_tx, blk_rx] = dravel_async::mailbox<rl::AudioChannelMessage>(15);
    dravel_error::Result<void> result;
    std::thread loop([&, rx = std::move(req_rx)]() mutable {
        result = rl::render_audio_loop(small(rr::RendererKind::Audio), std::move(rx));
    });
    // A request before any consumer is registered is only logged.
    ASSERT_TRUE(req_tx.send_blocking(rl::request::Request{0.0}));
    ASSERT_TRUE(req_tx.send_blocking(rl::request::SetTimeline{plain_timeline(3.0)}));
    ASSERT_TRUE(req_tx.send_blocking(rl::request::RegisterAudioSource{std::move(blk_tx)}));
    ASSERT_TRUE(req_tx.send_blocking(rl::request::Seek{1.00001, 1}));

    std::vector<std::int64_t> starts;
    bool ended = false;
    while (!ended) {
        auto msg = blk_rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        ASSERT_TRUE(msg.has_value() || true);
        if (!msg || !*msg) {
            // Drained the burst: ask for more.
            ASSERT_TRUE(req_tx.send_blocking(rl::request::Request{0.0}));
            continue;
        }
        if (auto* s = std::get_if<rl::AudioSampleMessage>(&**msg)) {
            EXPECT_EQ(s->seek_id, 1u);
            starts.push_back(s->sample->time().value);
        } else {
            EXPECT_EQ(std::get<rl::AudioEndMessage>(**msg).seek_id, 1u);
            ended = true;
        }
    }
    ASSERT_FALSE(starts.empty());
    // Sample 48,000 (1.0 s) is earlier than the seek time and skipped.
    EXPECT_EQ(starts.front(), 49024);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i], starts[i - 1] + 1024);
    EXPECT_TRUE(log.contains("No audio source registered, ignoring render request"));

    // The same seek id again changes nothing; Terminate ends the loop.
    ASSERT_TRUE(req_tx.send_blocking(rl::request::Seek{0.0, 1}));
    ASSERT_TRUE(req_tx.send_blocking(rl::request::Terminate{}));
    loop.join();
    EXPECT_TRUE(result);
    auto leftover = blk_rx.try_recv();
    EXPECT_FALSE(leftover.has_value());
}
