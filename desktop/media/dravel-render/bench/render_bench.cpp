// Frame rendering at 1920x1080 on the CPU surface manager: two 1080p
// recordings (screen with a synthetic cursor, camera in a corner), a
// gradient background, drop shadows, a zoom in and out that keeps the screen
// layer moving (motion blur), beside ffmpeg decoding the same two files and
// composing them with scale and overlay into the null muxer.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <dravel_decode/decoder.hpp>
#include <dravel_gl/gl.hpp>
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
    // Frames whose screen layer moved by more than a pixel since the frame
    // before (drawn with the motion blur) and the others, timed apart.
    auto screen_box = [&]() -> std::optional<dravel_render::video::pipeline::Rect> {
        const auto& last = (*renderer)->pipeline->previous_frame();
        if (!last) return std::nullopt;
        const auto* layer = last->layer("Screen:0");
        if (!layer) return std::nullopt;
        return layer->bounds.values();
    };
    auto far = [](float a, float b) { return !(std::fabs(a - b) <= 1.0f); };
    std::size_t frames = 0, moving = 0;
    double moving_ms = 0, still_ms = 0;
    for (auto _ : state) {
        auto before = screen_box();
        auto start = std::chrono::steady_clock::now();
        auto frame = (*renderer)->render(t, kLength);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
        auto after = screen_box();
        bool moved = before && after &&
                     (far(before->x, after->x) || far(before->y, after->y) ||
                      far(before->x + before->width, after->x + after->width) ||
                      far(before->y + before->height, after->y + after->height));
        (moved ? moving_ms : still_ms) += ms;
        moving += moved;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["moving_frames"] = static_cast<double>(moving);
    if (moving) state.counters["ms_moving"] = moving_ms / static_cast<double>(moving);
    if (frames > moving) state.counters["ms_still"] = still_ms / static_cast<double>(frames - moving);
}
BENCHMARK(BM_RenderFrame1080p)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same two files decoded, scaled and overlaid by the ffmpeg command.
void BM_FfmpegOverlay1080p(benchmark::State& state)
{
    auto screen = recording("bench-screen.mp4", "");
    auto camera = recording("bench-camera.mp4", ",hue=h=90");
    double frames = 0;
    auto children_cpu = [] {
        rusage r{};
        getrusage(RUSAGE_CHILDREN, &r);
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-3;
    };
    double cpu_before = children_cpu();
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
    // ffmpeg's own CPU time (all its threads) per frame, beside our process
    // CPU time per frame above.
    state.counters["cpu_ms_per_frame"] = (children_cpu() - cpu_before) / frames;
}
BENCHMARK(BM_FfmpegOverlay1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- stages of a frame -----------------------------------------------------------
// Each stage alone on the CPU manager, with the process's CPU time (every
// rasteriser and decoder thread) beside the wall time. Pictures and boxes are
// those of the frame above: a 1080p screen drawn at 1824 x 1032, a 1080p
// camera drawn at 288 x 288.

struct Stage {
    std::unique_ptr<dravel_gl::Context> context;
    std::unique_ptr<dravel_gl::Canvas> canvas;
    std::shared_ptr<std::vector<std::byte>> pixels;

    bool open(benchmark::State& state)
    {
        auto cx = dravel_gl::Context::software();
        if (!cx) {
            state.SkipWithError(cx.error().detailed().c_str());
            return false;
        }
        context = std::move(*cx);
        auto c = dravel_gl::Canvas::create(*context, 1920, 1080);
        if (!c) {
            state.SkipWithError(c.error().detailed().c_str());
            return false;
        }
        canvas = std::move(*c);
        pixels = std::make_shared<std::vector<std::byte>>(std::size_t{1920} * 1080 * 4);
        for (std::size_t i = 0; i < pixels->size(); i += 4) {
            std::size_t x = (i / 4) % 1920, y = (i / 4) / 1920;
            (*pixels)[i] = std::byte(x * 7);
            (*pixels)[i + 1] = std::byte(y * 3);
            (*pixels)[i + 2] = std::byte((x ^ y) & 0xff);
            (*pixels)[i + 3] = std::byte{255};
        }
        canvas->clear({0, 0, 0, 255});
        return true;
    }

    // `fresh`: the picture counts as a new one (uploaded again).
    dravel_gl::PictureDraw draw(dravel_gl::RectF destination, bool fresh)
    {
        dravel_gl::PictureDraw d;
        std::shared_ptr<const void> owner = pixels;
        if (fresh) owner = std::shared_ptr<const void>(pixels, pixels.get());
        held = owner;
        d.picture = {pixels->data(), pixels->size(), 1920, 1080, 1920 * 4, dravel_gl::PixelOrder::RGBA, owner};
        d.source = {0, 0, 1920, 1080};
        d.destination = d.shape = destination;
        d.corner_radius = 20;
        return d;
    }
    std::shared_ptr<const void> held;
};

constexpr dravel_gl::RectF kScreenBox{48, 24, 1872, 1056};
constexpr dravel_gl::RectF kCameraBox{1584, 744, 1872, 1032};

enum StageKind {
    kGradient,
    kUploadFullSize,
    kUploadShrunk,
    kScreenPlain,
    kScreenShadow,
    kScreenShadowBlur,
    kScreenShadowZoomBlur,
    kCameraShadow,
    kReadBack
};

void run_stage(Stage& stage, StageKind kind, const dravel_gl::MotionBlur& blur, std::vector<std::byte>& out);

void BM_Stage(benchmark::State& state, StageKind kind)
{
    Stage stage;
    if (!stage.open(state)) return;
    std::vector<std::byte> out(std::size_t{1920} * 1080 * 4);
    dravel_gl::MotionBlur blur{{40, 20, 1880, 1060}, 0.75f};
    // The first round compiles the rasteriser's code for each program.
    for (bool warm = false; auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            warm = true;
            run_stage(stage, kind, blur, out);
            state.ResumeTiming();
        }
        run_stage(stage, kind, blur, out);
    }
}

void run_stage(Stage& stage, StageKind kind, const dravel_gl::MotionBlur& blur, std::vector<std::byte>& out)
{
    switch (kind) {
    case kGradient:
        stage.canvas->fill_linear_gradient({0, 0, 1920, 1080}, 0, 0, {30, 30, 80, 255}, 1920, 1080,
                                           {200, 90, 40, 255});
        break;
    case kUploadFullSize: (void)stage.canvas->draw_picture(stage.draw({0, 0, 1920, 1080}, true)); break;
    case kUploadShrunk: (void)stage.canvas->draw_picture(stage.draw(kScreenBox, true)); break;
    case kScreenPlain: (void)stage.canvas->draw_picture(stage.draw(kScreenBox, false)); break;
    case kScreenShadow: {
        auto d = stage.draw(kScreenBox, false);
        d.drop_shadow = dravel_gl::DropShadow{0, 20, 20, {0, 0, 0, 100}};
        (void)stage.canvas->draw_picture(d);
        break;
    }
    case kScreenShadowBlur: {
        auto d = stage.draw(kScreenBox, false);
        d.drop_shadow = dravel_gl::DropShadow{0, 20, 20, {0, 0, 0, 100}};
        d.motion_blur = blur;
        (void)stage.canvas->draw_picture(d);
        break;
    }
    case kScreenShadowZoomBlur: {
        // A frame of the zoom above: the screen grown past the canvas from
        // its top left corner, 2 % larger than in the frame before.
        auto d = stage.draw({0, 0, 2195, 1235}, false);
        d.drop_shadow = dravel_gl::DropShadow{0, 20, 20, {0, 0, 0, 100}};
        d.motion_blur = dravel_gl::MotionBlur{{0, 0, 2148, 1209}, 0.75f};
        (void)stage.canvas->draw_picture(d);
        break;
    }
    case kCameraShadow: {
        auto d = stage.draw(kCameraBox, false);
        d.drop_shadow = dravel_gl::DropShadow{0, 20, 20, {0, 0, 0, 100}};
        (void)stage.canvas->draw_picture(d);
        break;
    }
    case kReadBack: (void)stage.canvas->read_bgra(out); break;
    }
    stage.canvas->finish();
}

#define DRAVEL_STAGE(name, kind)                                                                                \
    BENCHMARK_CAPTURE(BM_Stage, name, kind)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
DRAVEL_STAGE(gradient_background, kGradient);
DRAVEL_STAGE(upload_drawn_full_size, kUploadFullSize);
DRAVEL_STAGE(upload_mipmaps_drawn_shrunk, kUploadShrunk);
DRAVEL_STAGE(screen_plain, kScreenPlain);
DRAVEL_STAGE(screen_shadow, kScreenShadow);
DRAVEL_STAGE(screen_shadow_motion_blur, kScreenShadowBlur);
DRAVEL_STAGE(screen_shadow_zoom_blur, kScreenShadowZoomBlur);
DRAVEL_STAGE(camera_shadow, kCameraShadow);
DRAVEL_STAGE(read_back, kReadBack);
#undef DRAVEL_STAGE

// Decoding one 1080p H.264 file into RGBA pictures (the decode workers' share).
void BM_StageDecode1080p(benchmark::State& state)
{
    auto screen = recording("bench-screen.mp4", "");
    dravel_decode::DecoderOptions options;
    options.path = screen;
    auto decoder = dravel_decode::create_decoder(options);
    if (!decoder) {
        state.SkipWithError(decoder.error().detailed().c_str());
        return;
    }
    auto next_picture = [&]() -> bool {
        while (true) {
            auto s = (*decoder)->next_sample();
            if (!s) {
                state.SkipWithError(s.error().detailed().c_str());
                return false;
            }
            if (std::holds_alternative<dravel_decode::VideoSampleHandle>(*s)) return true;
            if (std::holds_alternative<dravel_decode::End>(*s)) (void)(*decoder)->seek(0);
        }
    };
    // The decoding threads start with the first picture.
    if (!next_picture()) return;
    for (auto _ : state)
        if (!next_picture()) return;
}
BENCHMARK(BM_StageDecode1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
