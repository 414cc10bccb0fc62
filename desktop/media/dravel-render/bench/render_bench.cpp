// Frame rendering at 1920x1080 on the CPU surface manager: two 1080p
// recordings (screen with a synthetic cursor, camera in a corner), a
// gradient background, drop shadows, a zoom in and out that keeps the screen
// layer moving (motion blur), beside ffmpeg decoding the same two files and
// composing them with scale and overlay into the null muxer.

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <dravel_media_testing/fixtures.hpp>
#include <dravel_render/cursor_track.hpp>
#include <dravel_render/pipeline.hpp>

namespace rtl = dravel_render::timeline;
namespace rv = dravel_render::video;

namespace {

constexpr double kLength = 4.0;

std::filesystem::path recording(const std::string& name, const std::string& filter)
{
    return dravel_media_testing::fixture(
        name, "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=4" + filter +
                  " -pix_fmt yuv420p -c:v libx264 -preset veryfast");
}

class Circling final : public dravel_render::cursor_track::CursorTrack {
public:
    std::optional<std::pair<float, float>> smoothed_position_at(double t) const override { return at(t); }
    std::optional<std::pair<float, float>> raw_position_at(double t) const override { return at(t); }
    std::uint8_t cursor_kind_at(double) const override { return 0; }
    bool is_clicking_at(double) const override { return false; }
    std::vector<dravel_render::cursor_track::PressedSegment> pressed_segments() const override { return {}; }

private:
    static std::pair<float, float> at(double t)
    {
        return {static_cast<float>(0.5 + 0.3 * std::cos(t * 2)), static_cast<float>(0.5 + 0.3 * std::sin(t * 2))};
    }
};

template <class T>
std::shared_ptr<const T> share(T v)
{
    return std::make_shared<const T>(std::move(v));
}

rtl::Timeline timeline(const std::filesystem::path& screen, const std::filesystem::path& camera)
{
    rtl::Timeline t;
    rtl::LayoutLayer layout;
    layout.segments.push_back(share(rtl::LayoutSegment{
        rtl::layout::CornerOverlay{"Screen:0", "Camera:0", rtl::Corner::BottomRight}, 0, kLength, true}));
    t.layout = share(std::move(layout));
    rtl::BackgroundLayer bg;
    bg.segments.push_back(share(rtl::BackgroundSegment{rtl::background_kind::Gradient{{30, 30, 80}, {200, 90, 40}}, 0, kLength}));
    t.background = share(std::move(bg));
    rtl::VideoLayer s{"Screen:0", {}, rtl::ContentKind::Screen};
    s.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Video{screen, rtl::Path("/bench/screen.cursor"), true},
                                                 0, 0, kLength, false}));
    rtl::VideoLayer c{"Camera:0", {}, rtl::ContentKind::Camera};
    c.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Video{camera, std::nullopt, false}, 0, 0, kLength, true}));
    t.video = {share(std::move(s)), share(std::move(c))};
    rtl::ScreenZoomLayer zoom;
    for (double a = 0; a < kLength; a += 1.0)
        zoom.segments.push_back(share(rtl::ScreenZoomSegment{a, a + 0.5, 1.6f, rtl::FocusPoint{0.3f, 0.3f}}));
    t.screen_zoom = share(std::move(zoom));
    return t;
}

void BM_RenderFrame1080p(benchmark::State& state)
{
    dravel_render::cursor_track::set_opener(
        [](const std::filesystem::path&) -> dravel_error::Result<std::shared_ptr<const dravel_render::cursor_track::CursorTrack>> {
            return std::shared_ptr<const dravel_render::cursor_track::CursorTrack>(std::make_shared<Circling>());
        });
    auto screen = recording("bench-screen.mp4", "");
    auto camera = recording("bench-camera.mp4", ",hue=h=90");
    auto t = timeline(screen, camera);
    rv::VideoRendererConfig config;
    config.width = 1920;
    config.height = 1080;
    auto renderer = rv::VideoRenderer::create(config);
    if (!renderer) {
        state.SkipWithError(renderer.error().detailed().c_str());
        return;
    }
    state.counters["accelerated"] = (*renderer)->pipeline->accelerated() ? 1 : 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        auto frame = (*renderer)->render(t, kLength);
        if (!frame) {
            state.SkipWithError(frame.error().detailed().c_str());
            return;
        }
        if (!*frame) {
            (*renderer)->frame_index = 0;
            (*renderer)->pipeline->reset();
            continue;
        }
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(120)->UseRealTime();

// The same two files decoded, scaled and overlaid by the ffmpeg command.
void BM_FfmpegOverlay1080p(benchmark::State& state)
{
    auto screen = recording("bench-screen.mp4", "");
    auto camera = recording("bench-camera.mp4", ",hue=h=90");
    double frames = 0;
    for (auto _ : state) {
        bool ok = dravel_media_testing::ffmpeg(
            "-i " + screen.string() + " -i " + camera.string() +
            " -filter_complex \"[0]scale=1824:1032[a];[1]scale=288:288[b];[a][b]overlay=48:24[c];"
            "[c]pad=1920:1080:48:24\" -f null -");
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        frames += kLength * 30;
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegOverlay1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
