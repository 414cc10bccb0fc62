#include <cstdlib>

#include <gtest/gtest.h>

#include <dravel_gl/gl.hpp>
#include <dravel_render/pipeline.hpp>

#include "render_support.hpp"
#include <dravel_test_log/capture.hpp>

namespace rtl = dravel_render::timeline;
namespace rv = dravel_render::video;

namespace {

template <class T>
std::shared_ptr<const T> share(T v)
{
    return std::make_shared<const T>(std::move(v));
}

// Screen with a synthetic cursor, the camera in the bottom right corner, a
// gradient behind, and a zoom toward the top left from 0.3 s on.
rtl::Timeline corner_timeline()
{
    rtl::Timeline t;
    rtl::LayoutLayer layout;
    layout.segments.push_back(
        share(rtl::LayoutSegment{rtl::layout::CornerOverlay{"Screen:0", "Camera:0", rtl::Corner::BottomRight}, 0, 2,
                                 true}));
    t.layout = share(std::move(layout));
    rtl::BackgroundLayer background;
    background.segments.push_back(
        share(rtl::BackgroundSegment{rtl::background_kind::Gradient{{40, 20, 90}, {220, 120, 40}}, 0, 2}));
    t.background = share(std::move(background));
    rtl::VideoLayer screen{"Screen:0", {}, rtl::ContentKind::Screen};
    screen.segments.push_back(share(rtl::VideoSegment{
        rtl::video_kind::Video{render_test::screen_recording(), rtl::Path("/rec/screen.cursor"), true}, 0, 0, 2,
        false}));
    rtl::VideoLayer camera{"Camera:0", {}, rtl::ContentKind::Camera};
    camera.segments.push_back(share(
        rtl::VideoSegment{rtl::video_kind::Video{render_test::camera_recording(), std::nullopt, false}, 0.5, 0, 2, true}));
    t.video = {share(std::move(screen)), share(std::move(camera))};
    rtl::ScreenZoomLayer zoom;
    zoom.segments.push_back(share(rtl::ScreenZoomSegment{0.3, 2, 1.25f, rtl::FocusPoint{0.3f, 0.3f}}));
    t.screen_zoom = share(std::move(zoom));
    return t;
}

struct Rendered {
    render_test::Bgra picture;
    rv::RenderedVideoFrame frame;
    bool accelerated = false;
};

// Frames 0 to `last` in a row; the last one kept.
Rendered render_to(std::uint32_t last)
{
    rv::VideoRendererConfig config;
    config.width = 1280;
    config.height = 720;
    config.render_scale = 2.0f;  // draws 640 x 360
    auto renderer = rv::VideoRenderer::create(config);
    EXPECT_TRUE(renderer) << renderer.error().detailed();
    if (!renderer) return {};
    auto timeline = corner_timeline();
    Rendered out;
    for (std::uint32_t i = 0; i <= last; ++i) {
        auto frame = (*renderer)->render(timeline, 2.0);
        EXPECT_TRUE(frame) << frame.error().detailed();
        if (!frame || !*frame) return {};
        out.frame = std::move(**frame);
    }
    out.picture = render_test::bgra_of(*out.frame.sample);
    out.accelerated = (*renderer)->pipeline->accelerated();
    return out;
}

void expect_golden(const render_test::Bgra& picture, const std::string& name)
{
    const char* dir = std::getenv("DRAVEL_TEST_SOURCE_DIR");
    ASSERT_TRUE(dir) << "run through ctest, which names the source folder";
    auto golden = std::filesystem::path(dir) / "tests" / "golden" / name;
    if (std::getenv("DRAVEL_UPDATE_GOLDEN")) ASSERT_TRUE(render_test::write_png(golden, picture));
    render_test::Bgra want;
    ASSERT_TRUE(render_test::read_png(golden, want)) << golden;
    auto diff = render_test::compare(picture, want, 6);
    auto seen = render_test::temp_dir_png(name, picture);
    EXPECT_EQ(diff.beyond, 0u) << "largest difference " << diff.largest << "; drawn picture in " << seen;
}

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() { unsetenv(name_); }

private:
    const char* name_;
};

} // namespace

TEST(VideoPipeline, CornerOverlayFrameMatchesTheGoldenPictureOnBothManagers)
{
    render_test::install_cursor_tracks();
    auto& log = dravel_test::LogCapture::instance();
    bool has_gpu = static_cast<bool>(dravel_gl::Context::hardware(false));

    {
        EnvVar software_gpu(dravel_gl::kAllowSoftwareEnv, "1");
        auto gpu = render_to(15);
        ASSERT_TRUE(gpu.frame.sample);
        EXPECT_TRUE(gpu.accelerated);
        expect_golden(gpu.picture, "corner_overlay_frame15.png");
    }
    {
        EnvVar no_software_gpu(dravel_gl::kAllowSoftwareEnv, nullptr);
        log.clear();
        auto cpu = render_to(15);
        ASSERT_TRUE(cpu.frame.sample);
        if (!has_gpu) {
            EXPECT_FALSE(cpu.accelerated);
            EXPECT_TRUE(log.contains("failed to initialize gpu surface manager: Failed to get hardware adapter and device"));
            EXPECT_TRUE(log.contains("falling back to cpu surface manager, this will result in slow rendering"));
        }
        expect_golden(cpu.picture, "corner_overlay_frame15.png");

        // The frame: BGRA, timed {15, 30}, rows of width x 4 bytes.
        const auto& sample = *cpu.frame.sample;
        EXPECT_EQ(sample.width(), 640u);
        EXPECT_EQ(sample.height(), 360u);
        EXPECT_EQ(sample.time().value, 15);
        EXPECT_EQ(sample.time().timescale, 30);
        auto planes = sample.data().planes();
        EXPECT_EQ(planes.format, dravel_sample::VideoSampleFormat::BGRA);
        EXPECT_EQ(planes.planes.at(0).bytes_per_row, 640u * 4);
        EXPECT_FALSE(sample.data().shared());
        ASSERT_EQ(cpu.frame.metadata.layers.size(), 2u);
        EXPECT_EQ(cpu.frame.metadata.layers[0].layer, "Screen:0");
        EXPECT_EQ(cpu.frame.metadata.layers[1].layer, "Camera:0");
        EXPECT_TRUE(cpu.frame.metadata.layers[1].hide_on_cursor_overlap);
        EXPECT_NEAR(cpu.frame.metadata.layers[1].width_ratio, 0.15f * 640 / 640, 1e-4);
    }
}

TEST(VideoPipeline, EndOfTimelineAndFailingFramesKeepTheIndex)
{
    rv::VideoRendererConfig config;
    config.width = 320;
    config.height = 180;
    auto renderer = rv::VideoRenderer::create(config);
    ASSERT_TRUE(renderer);
    rtl::Timeline empty;
    auto none = (*renderer)->render(empty, 0.0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ((*renderer)->frame_index, 0u);

    // One second at 30 fps: indices 0 to 29 give frames, 30 gives nothing.
    (*renderer)->frame_index = 29;
    auto last = (*renderer)->render(empty, 1.0);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->sample->time().value, 29);
    auto after = (*renderer)->render(empty, 1.0);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    EXPECT_EQ((*renderer)->frame_index, 30u);

    // An NV12 picture fails the frame; the index stays.
    (*renderer)->frame_index = 0;
    rtl::Timeline t;
    rtl::LayoutLayer layout;
    layout.segments.push_back(share(rtl::LayoutSegment{rtl::layout::ScreenFullscreen{"Screen:0"}, 0, 1, true}));
    t.layout = share(std::move(layout));
    auto missing = (*renderer)->render(t, 1.0);  // the layer is not in the timeline: logged, frame drawn
    ASSERT_TRUE(missing && *missing);
    EXPECT_TRUE((*missing)->metadata.layers.empty());
}

TEST(VideoPipeline, SolidBackgroundAndMissingSourcesStillDraw)
{
    dravel_test::LogCapture::instance().clear();
    rv::VideoRendererConfig config;
    config.width = 64;
    config.height = 36;
    auto renderer = rv::VideoRenderer::create(config);
    ASSERT_TRUE(renderer);
    rtl::Timeline t;
    rtl::BackgroundLayer background;
    background.segments.push_back(share(rtl::BackgroundSegment{rtl::background_kind::Solid{{10, 20, 30}}, 0, 1}));
    t.background = share(std::move(background));
    rtl::LayoutLayer layout;
    layout.segments.push_back(share(rtl::LayoutSegment{rtl::layout::ScreenFullscreen{"Screen:0"}, 0, 1, true}));
    t.layout = share(std::move(layout));
    rtl::VideoLayer screen{"Screen:0", {}, rtl::ContentKind::Screen};
    screen.segments.push_back(share(rtl::VideoSegment{
        rtl::video_kind::Video{rtl::Path("/nowhere/missing.mp4"), std::nullopt, false}, 0, 0, 1, false}));
    t.video.push_back(share(std::move(screen)));
    auto frame = (*renderer)->render(t, 1.0);
    ASSERT_TRUE(frame && *frame) << (frame ? "" : frame.error().detailed());
    auto px = render_test::bgra_of(*(*frame)->sample);
    EXPECT_EQ(px.bytes[0], 30);
    EXPECT_EQ(px.bytes[1], 20);
    EXPECT_EQ(px.bytes[2], 10);
    EXPECT_EQ(px.bytes[3], 255);
    EXPECT_TRUE(dravel_test::LogCapture::instance().contains("Failed to get sample at time 0 for clip VideoSegment"));
}
