#include <cmath>

#include <gtest/gtest.h>

#include <dravel_render/animation.hpp>

namespace rtl = dravel_render::timeline;
namespace pl = dravel_render::video::pipeline;
namespace an = dravel_render::video::pipeline::transformers::animate;

namespace {

dravel_sample::VideoSampleHandle picture(std::uint32_t w, std::uint32_t h)
{
    return std::make_shared<dravel_sample::MemoryVideoSample>(w, h, dravel_sample::Time{},
                                                              dravel_sample::VideoSampleFormat::RGBA,
                                                              std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane>{});
}

rtl::Timeline zooms(float factor, std::optional<rtl::FocusPoint> focus)
{
    rtl::Timeline t;
    rtl::ScreenZoomLayer z;
    z.segments.push_back(std::make_shared<const rtl::ScreenZoomSegment>(rtl::ScreenZoomSegment{0, 10, factor, focus}));
    t.screen_zoom = std::make_shared<const rtl::ScreenZoomLayer>(std::move(z));
    return t;
}

pl::Layer screen_layer(pl::Rect box)
{
    pl::Layer l;
    l.id = "Screen:0";
    l.content_kind = rtl::ContentKind::Screen;
    l.layout_bounds = l.target_bounds = box;
    l.bounds.set(box);
    l.sample = picture(1920, 1080);
    l.target_crop = {0, 0, 1920, 1080};
    return l;
}

pl::PipelineContext context(const rtl::Timeline& t, const pl::Frame* previous = nullptr)
{
    pl::PipelineContext cx;
    cx.timeline = &t;
    cx.frame_rate = 30;
    cx.previous_frame = previous;
    cx.W = 1920;
    cx.H = 1080;
    return cx;
}

pl::FrameCursor cursor_on(std::string layer, bool clicking)
{
    pl::FrameCursor c;
    c.layer = std::move(layer);
    c.image = picture(510, 690);
    c.image_kind = pl::CursorImageKind::MacArrow;
    c.position = pl::Point{0.5f, 0.5f};
    c.clicking = clicking;
    return c;
}

} // namespace

TEST(Animation, SpringStepsFromRest)
{
    pl::AnimatedValue prev = pl::AnimatedValue::at(0);
    const float want_values[] = {16.6667f, 36.6667f, 54.5556f};
    const float want_velocity[] = {500.0f, 600.0f, 536.667f};
    for (int i = 0; i < 3; ++i) {
        pl::AnimatedValue v = pl::AnimatedValue::at(100);
        an::step(v, 100, pl::transition::Spring{30, 3.8f, 0.2f}, &prev, 1.0f / 30.0f);
        EXPECT_NEAR(v.value, want_values[i], 0.01) << i;
        ASSERT_TRUE(v.velocity);
        EXPECT_NEAR(*v.velocity, want_velocity[i], 0.01) << i;
        prev = v;
    }
}

// Springs come to rest exactly on their targets (plain f32 steps of the zoom
// spring stall a fraction of a unit away, with some velocity left, forever)
// and stay there.
TEST(Animation, SpringsComeToRestOnTheTarget)
{
    struct Case {
        pl::transition::Spring spring;
        float from, to;
    } cases[] = {
        {{4, 1.5f, 0.1f}, 0, 1000},           // the zoom's spring
        {{4, 1.5f, 0.1f}, 1824, 2918.4f},     // zooming a 1080p box by 1.6
        {{4, 1.5f, 0.1f}, 7000, 3500},        // large values, coarse f32 steps
        {{30, 3.8f, 0.2f}, 0, 1094.3f},       // a layer's geometry
        {{2, 0.5f, 0.1f}, 0, -30},            // the cursor's tilt, oscillating
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << ", stiffness " << c.spring.stiffness);
        pl::AnimatedValue prev = pl::AnimatedValue::at(c.from);
        int frames = 0;
        while (!(prev.value == c.to && prev.velocity == 0.0f) && frames < 600) {
            pl::AnimatedValue v = pl::AnimatedValue::at(c.to);
            an::step(v, c.to, c.spring, &prev, 1.0f / 30.0f);
            prev = v;
            ++frames;
        }
        EXPECT_LT(frames, 300);
        pl::AnimatedValue still = pl::AnimatedValue::at(c.to);
        an::step(still, c.to, c.spring, &prev, 1.0f / 30.0f);
        EXPECT_EQ(still.value, c.to);
        EXPECT_EQ(still.velocity, 0.0f);
    }
}

TEST(Animation, LinearStopsOnTheTarget)
{
    pl::AnimatedValue prev = pl::AnimatedValue::at(0);
    int frames = 0;
    while (prev.value != 1.0f && frames < 20) {
        pl::AnimatedValue v = pl::AnimatedValue::at(1);
        an::step(v, 1, pl::transition::Linear{3.3333333f}, &prev, 1.0f / 30.0f);
        if (frames == 0) EXPECT_NEAR(v.value, 0.1111111f, 1e-6);
        EXPECT_FALSE(v.velocity);
        prev = v;
        ++frames;
    }
    EXPECT_EQ(prev.value, 1.0f);
    EXPECT_EQ(frames, 9);
    // Without a previous state the value starts at its initial value.
    pl::AnimatedValue fresh = pl::AnimatedValue::at(0.25f);
    an::step(fresh, 0.25f, pl::transition::Linear{3.3333333f}, nullptr, 1.0f / 30.0f);
    EXPECT_EQ(fresh.value, 0.25f);
}

TEST(Animation, ZoomAroundAClampedFocus)
{
    auto t = zooms(2.0f, rtl::FocusPoint{0.1f, 0.9f});
    pl::Frame frame(1.0);
    frame.layers.push_back(screen_layer({0, 0, 1000, 500}));
    frame.layers[0].layout_border_radius = 10;
    an::apply_screen_zoom(context(t), frame);
    const auto& l = frame.layers[0];
    EXPECT_EQ(l.target_bounds, (pl::Rect{0, -500, 2000, 1000}));
    EXPECT_EQ(l.bounds.values(), (pl::Rect{0, -500, 2000, 1000}));  // no previous frame: at once
    EXPECT_FLOAT_EQ(l.target_border_radius, 20);
    ASSERT_TRUE(l.last_zoom_time);
    EXPECT_EQ(*l.last_zoom_time, 1.0);
    auto* spring = std::get_if<pl::transition::Spring>(&l.geometry_transition);
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->stiffness, 4.0f);
}

TEST(Animation, NoZoomCases)
{
    struct Case {
        const char* name;
        float factor;
        std::optional<rtl::FocusPoint> focus;
        bool skip;
    } cases[] = {
        {"factor within 0.0001 of one", 1.00005f, rtl::FocusPoint{0.5f, 0.5f}, false},
        {"no focus and no cursor position", 2.0f, std::nullopt, false},
        {"transitions skipped", 2.0f, rtl::FocusPoint{0.5f, 0.5f}, true},
    };
    for (const auto& c : cases) {
        auto t = zooms(c.factor, c.focus);
        pl::Frame frame(1.0);
        frame.layers.push_back(screen_layer({0, 0, 1000, 500}));
        auto cx = context(t);
        cx.skip_transitions = c.skip;
        an::apply_screen_zoom(cx, frame);
        EXPECT_EQ(frame.layers[0].target_bounds, (pl::Rect{0, 0, 1000, 500})) << c.name;
        EXPECT_FALSE(frame.layers[0].last_zoom_time) << c.name;
    }
}

TEST(Animation, ZoomFollowsTheCursorFocus)
{
    auto t = zooms(2.0f, std::nullopt);
    pl::Frame frame(1.0);
    frame.layers.push_back(screen_layer({0, 0, 1000, 500}));
    frame.layers[0].content_kind = std::nullopt;  // picked for its cursor track
    frame.layers[0].cursor_focus = pl::CursorInfo{pl::Point{0.5f, 0.5f}, std::nullopt, false, 19};
    an::apply_screen_zoom(context(t), frame);
    EXPECT_EQ(frame.layers[0].target_bounds, (pl::Rect{-500, -250, 2000, 1000}));
}

TEST(Animation, CursorSizeAndTilt)
{
    rtl::Timeline t;
    struct Case {
        const char* name;
        bool clicking;
        float zoom;
        float height;
    } cases[] = {{"at rest", false, 1, 54.857f}, {"clicking", true, 1, 38.4f}, {"zoomed by 2", false, 2, 109.714f}};
    for (const auto& c : cases) {
        pl::Frame frame(0);
        auto layer = screen_layer({0, 0, 1920, 1080});
        layer.target_bounds.width *= c.zoom;
        frame.layers.push_back(layer);
        frame.cursor = cursor_on("Screen:0", c.clicking);
        an::place_cursor(context(t), frame);
        EXPECT_NEAR(frame.cursor->target.height, c.height, 0.001) << c.name;
        EXPECT_NEAR(frame.cursor->target.width, c.height * 510.0f / 690.0f, 0.001) << c.name;
        // The hotspot lands on the cursor position (the centre of the box).
        EXPECT_NEAR(frame.cursor->target.x + 0.2647059f * frame.cursor->target.width, 960, 0.01) << c.name;
        EXPECT_EQ(frame.cursor->target_rotation, 0.0f) << c.name;
    }

    for (auto [dx, tilt] : {std::pair{200.0f, 30.0f}, {-50.0f, -15.0f}}) {
        pl::Frame previous(0);
        previous.layers.push_back(screen_layer({0, 0, 1920, 1080}));
        previous.cursor = cursor_on("Screen:0", false);
        an::place_cursor(context(t), previous);
        pl::Frame frame(1.0 / 30);
        frame.layers.push_back(screen_layer({dx, 0, 1920, 1080}));
        frame.cursor = cursor_on("Screen:0", false);
        an::place_cursor(context(t, &previous), frame);
        EXPECT_NEAR(frame.cursor->target_rotation, tilt, 1e-3) << dx;
    }
}

TEST(Animation, LayersUnderTheCursorFade)
{
    rtl::Timeline t;
    pl::Frame frame(0);
    pl::Layer camera;
    camera.id = "Camera:0";
    camera.hide_on_cursor_overlap = true;
    camera.bounds.set({100, 100, 50, 50});
    frame.layers.push_back(camera);
    frame.cursor = cursor_on("Screen:0", false);
    frame.cursor->x.set(150);  // touches the layer's right edge
    frame.cursor->y.set(120);
    frame.cursor->width.set(10);
    frame.cursor->height.set(10);

    auto skip = context(t);
    skip.skip_transitions = true;
    an::hide_layers_under_cursor(skip, frame);
    EXPECT_EQ(frame.layers[0].target_opacity, 1.0f);

    an::hide_layers_under_cursor(context(t), frame);
    EXPECT_EQ(frame.layers[0].target_opacity, 0.0f);
    EXPECT_EQ(frame.layers[0].opacity.value, 0.0f);  // no previous frame: at once

    frame.cursor->x.set(150.5f);
    frame.layers[0].target_opacity = 1;
    an::hide_layers_under_cursor(context(t), frame);
    EXPECT_EQ(frame.layers[0].target_opacity, 1.0f);
}

TEST(Animation, NewLayerStartsAtItsTargetAndCropRefitsTheBox)
{
    rtl::Timeline t;
    pl::Frame previous(0);
    previous.layers.push_back(screen_layer({0, 0, 100, 100}));
    pl::Frame frame(1.0 / 30);
    auto moved = screen_layer({0, 0, 100, 100});
    moved.target_bounds = {0, 0, 200, 100};
    frame.layers.push_back(moved);
    auto fresh = screen_layer({10, 10, 300, 300});
    fresh.id = "Camera:0";
    frame.layers.push_back(fresh);
    an::animate_layers(context(t, &previous), frame);
    EXPECT_EQ(frame.layers[1].bounds.values(), (pl::Rect{10, 10, 300, 300}));
    // The moving box is 116.67 wide after one step; the crop keeps its aspect.
    const auto& l = frame.layers[0];
    float r = l.bounds.width.value / l.bounds.height.value;
    EXPECT_NEAR(l.crop.width.value / l.crop.height.value, r, 1e-4);
    EXPECT_NEAR(l.bounds.width.value, 116.6667f, 0.01);
}
