#include <gtest/gtest.h>

#include <dravel_render/layout.hpp>

#include <dravel_test_log/capture.hpp>

namespace rtl = dravel_render::timeline;
namespace pl = dravel_render::video::pipeline;
using namespace dravel_render::video::pipeline::transformers::layout::calculate_layout;

namespace {

void expect_rect(const pl::Rect& r, pl::Rect want, const std::string& what)
{
    EXPECT_NEAR(r.x, want.x, 0.05) << what;
    EXPECT_NEAR(r.y, want.y, 0.05) << what;
    EXPECT_NEAR(r.width, want.width, 0.05) << what;
    EXPECT_NEAR(r.height, want.height, 0.05) << what;
}

LayoutInput input(rtl::LayoutKind kind, std::vector<LayerSize> sources, float W = 1920, float H = 1080)
{
    return {std::move(sources), std::move(kind), W, H};
}

} // namespace

TEST(LayoutCalculation, FixedKindsAt1080p)
{
    struct Expect {
        std::string layer;
        pl::Rect bounds;
        pl::Rect crop;
        float radius;
        bool hide, lock;
    };
    struct Case {
        std::string name;
        LayoutInput in;
        std::vector<Expect> want;
    };
    const LayerSize screen169{"Screen:0", 1920, 1080}, screen43{"Screen:0", 1440, 1080},
        camera{"Camera:0", 1280, 720};
    std::vector<Case> cases = {
        {"fullscreen 16:9", input(rtl::layout::ScreenFullscreen{"Screen:0"}, {screen169}),
         {{"Screen:0", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, false, true}}},
        {"fullscreen 4:3", input(rtl::layout::ScreenFullscreen{"Screen:0"}, {screen43}),
         {{"Screen:0", {272, 24, 1376, 1032}, {0, 0, 1440, 1080}, 19.2f, false, true}}},
        {"camera fullscreen", input(rtl::layout::CameraFullscreen{"Camera:0"}, {{"Camera:0", 1000, 1000}}),
         {{"Camera:0", {0, 0, 1920, 1080}, {0, 218.75f, 1000, 562.5f}, 0, false, false}}},
        {"corner bottom right",
         input(rtl::layout::CornerOverlay{"Screen:0", "Camera:0", rtl::Corner::BottomRight}, {camera, screen43}),
         {{"Screen:0", {272, 24, 1376, 1032}, {0, 0, 1440, 1080}, 19.2f, false, true},
          {"Camera:0", {1593.6f, 753.6f, 288, 288}, {280, 0, 720, 720}, 19.2f, true, false}}},
        {"corner top left, no main",
         input(rtl::layout::CornerOverlay{"Screen:0", "Camera:0", rtl::Corner::TopLeft}, {camera}),
         {{"Camera:0", {38.4f, 38.4f, 288, 288}, {280, 0, 720, 720}, 19.2f, true, false}}},
        {"side with a 16:9 screen floats",
         input(rtl::layout::Side{"Screen:0", "Camera:0", rtl::SidePosition::After}, {screen169, camera}),
         {{"Screen:0", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, false, true},
          {"Camera:0", {1392, 48, 480, 984}, cover_crop(1280, 720, 480.0f / 984.0f), 19.2f, true, false}}},
        {"side with a 4:3 screen",
         input(rtl::layout::Side{"Screen:0", "Camera:0", rtl::SidePosition::After}, {screen43, camera}),
         {{"Screen:0", {19.2f, 19.2f, 1388.8f, 1041.6f}, {0, 0, 1440, 1080}, 19.2f, false, true},
          {"Camera:0", {1427.2f, 19.2f, 473.6f, 1041.6f}, cover_crop(1280, 720, 473.6f / 1041.6f), 19.2f, true,
           false}}},
        {"side before, 4:3",
         input(rtl::layout::Side{"Screen:0", "Camera:0", rtl::SidePosition::Before}, {screen43, camera}),
         {{"Screen:0", {1920 - 1388.8f - 19.2f, 19.2f, 1388.8f, 1041.6f}, {0, 0, 1440, 1080}, 19.2f, false, true},
          {"Camera:0", {19.2f, 19.2f, 473.6f, 1041.6f}, cover_crop(1280, 720, 473.6f / 1041.6f), 19.2f, true,
           false}}},
        {"floating side before, clamped at the right margin",
         input(rtl::layout::FloatingSide{"Screen:0", "Camera:0", rtl::SidePosition::Before}, {{"Screen:0", 1800, 1000}}),
         {{"Screen:0", {25.92f, 19.2f, 1874.88f, 1041.6f}, {0, 0, 1800, 1000}, 19.2f, false, true}}},
        {"floating side after, clamped at the left margin",
         input(rtl::layout::FloatingSide{"Screen:0", "Camera:0", rtl::SidePosition::After}, {{"Screen:0", 1800, 1000}}),
         {{"Screen:0", {19.2f, 19.2f, 1874.88f, 1041.6f}, {0, 0, 1800, 1000}, 19.2f, false, true}}},
        {"floating side before, pushed by an eighth",
         input(rtl::layout::FloatingSide{"Screen:0", "Camera:0", rtl::SidePosition::Before}, {screen43, camera}),
         {{"Screen:0", {505.6f, 19.2f, 1388.8f, 1041.6f}, {0, 0, 1440, 1080}, 19.2f, false, true},
          {"Camera:0", {48, 48, 480, 984}, cover_crop(1280, 720, 480.0f / 984.0f), 19.2f, true, false}}},
        {"portrait side stacks vertically",
         input(rtl::layout::Side{"Screen:0", "Camera:0", rtl::SidePosition::After}, {screen169, camera}, 1080, 1920),
         {{"Screen:0", {19.2f, 19.2f, 1041.6f, 585.9f}, {0, 0, 1920, 1080}, 19.2f, false, true},
          {"Camera:0", {19.2f, 624.3f, 1041.6f, 1276.5f}, cover_crop(1280, 720, 1041.6f / 1276.5f), 19.2f, true,
           false}}},
        {"square output is portrait",
         input(rtl::layout::FloatingSide{"Screen:0", "Camera:0", rtl::SidePosition::After}, {screen169, camera}, 1000,
               1000),
         {{"Screen:0", {10, 99.375f, 980, 551.25f}, {0, 0, 1920, 1080}, 10, false, true},
          {"Camera:0", {25, 725, 950, 250}, cover_crop(1280, 720, 950.0f / 250.0f), 10, true, false}}},
    };
    for (auto& c : cases) {
        Layouts got = std::visit(
            [&](const auto& k) -> Layouts {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, rtl::layout::ScreenFullscreen>) return calculate_screen_fullscreen(c.in);
                if constexpr (std::is_same_v<K, rtl::layout::CameraFullscreen>) return calculate_camera_fullscreen(c.in);
                if constexpr (std::is_same_v<K, rtl::layout::CornerOverlay>) return calculate_corner_overlay(c.in);
                if constexpr (std::is_same_v<K, rtl::layout::Side>) return calculate_side(c.in);
                if constexpr (std::is_same_v<K, rtl::layout::FloatingSide>) return calculate_floating_side(c.in);
                return calculate_custom(c.in);
            },
            c.in.kind);
        ASSERT_TRUE(got) << c.name;
        ASSERT_EQ(got->size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const auto& g = (*got)[i];
            const auto& w = c.want[i];
            std::string what = c.name + " / " + w.layer;
            EXPECT_EQ(g.layer, w.layer) << what;
            expect_rect(g.bounds, w.bounds, what + " bounds");
            expect_rect(g.crop, w.crop, what + " crop");
            EXPECT_NEAR(g.border_radius, w.radius, 0.01) << what;
            EXPECT_EQ(g.hide_on_cursor_overlap, w.hide) << what;
            EXPECT_EQ(g.lock_aspect_ratio, w.lock) << what;
        }
    }
}

TEST(LayoutCalculation, CustomSkipsMissingSourcesWithOneLine)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    rtl::layout::Custom custom;
    custom.sources.push_back({"Nope", 0, 0, 0.5f, 0.5f, 0.1f, false, false});
    custom.sources.push_back({"Screen:0", 0.5f, 0.0f, 0.5f, 1.0f, 0.05f, true, true});
    auto got = calculate_custom(input(custom, {{"Screen:0", 1920, 1080}}));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    expect_rect((*got)[0].bounds, {960, 0, 960, 1080}, "box");
    expect_rect((*got)[0].crop, cover_crop(1920, 1080, 960.0f / 1080.0f), "crop");
    EXPECT_NEAR((*got)[0].border_radius, 54, 1e-3);
    EXPECT_TRUE((*got)[0].hide_on_cursor_overlap);
    EXPECT_EQ(log.count("Source 'Nope' not found when calculating custom layout"), 1u);
}

TEST(LayoutCalculation, KindChecks)
{
    auto a = calculate_camera_fullscreen(input(rtl::layout::ScreenFullscreen{std::nullopt}, {}));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "Invalid layout kind for camera fullscreen: ScreenFullscreen { layer: None }");
    auto b = calculate_corner_overlay(input(rtl::layout::CornerOverlay{"Screen:0", std::nullopt, rtl::Corner::TopLeft}, {}));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "Invalid layout kind for corner overlay");
    auto c = calculate_floating_side(input(rtl::layout::FloatingSide{std::nullopt, "Camera:0", rtl::SidePosition::After}, {}));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "Invalid layout kind for floating side");
    // A missing full-screen layer is logged and places nothing.
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    auto d = calculate_screen_fullscreen(input(rtl::layout::ScreenFullscreen{"Screen:3"}, {}));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->empty());
    EXPECT_TRUE(log.contains("Main source not found for screen fullscreen layout"));
}

TEST(LayoutCalculation, StepWritesTargetsIntoTheFirstLayerOfAnId)
{
    rtl::Timeline t;
    rtl::LayoutLayer layer;
    layer.segments.push_back(std::make_shared<const rtl::LayoutSegment>(
        rtl::LayoutSegment{rtl::layout::ScreenFullscreen{"Screen:0"}, 0, 10, true}));
    t.layout = std::make_shared<const rtl::LayoutLayer>(std::move(layer));
    pl::PipelineContext cx;
    cx.timeline = &t;
    cx.W = 1920;
    cx.H = 1080;
    pl::Frame frame(1.0);
    for (int i = 0; i < 2; ++i) {
        pl::Layer l;
        l.id = "Screen:0";
        l.target_crop = {0, 0, 1440, 1080};
        frame.layers.push_back(l);
    }
    ASSERT_TRUE(calculate_layout(cx, frame));
    expect_rect(frame.layers[0].target_bounds, {272, 24, 1376, 1032}, "first");
    expect_rect(frame.layers[0].bounds.values(), {272, 24, 1376, 1032}, "first value");
    EXPECT_TRUE(frame.layers[0].lock_aspect_ratio);
    expect_rect(frame.layers[1].target_bounds, {0, 0, 0, 0}, "second");

    // No layout at the frame time: the layers stay as loaded.
    pl::Frame later(11.0);
    later.layers.push_back(frame.layers[1]);
    ASSERT_TRUE(calculate_layout(cx, later));
    expect_rect(later.layers[0].target_bounds, {0, 0, 0, 0}, "untouched");
}

TEST(LayoutCalculation, MetadataUsesTheRenderSize)
{
    pl::Frame frame(0);
    pl::Layer l;
    l.id = "Screen:0";
    l.layout_bounds = {480, 0, 480, 540};
    l.layout_border_radius = 27;
    frame.layers.push_back(l);
    auto m = pl::metadata_of(frame, 960, 540);
    ASSERT_EQ(m.layers.size(), 1u);
    EXPECT_FLOAT_EQ(m.layers[0].x_ratio, 0.5f);
    EXPECT_FLOAT_EQ(m.layers[0].y_ratio, 0.0f);
    EXPECT_FLOAT_EQ(m.layers[0].width_ratio, 0.5f);
    EXPECT_FLOAT_EQ(m.layers[0].height_ratio, 1.0f);
    EXPECT_FLOAT_EQ(m.layers[0].border_radius_ratio, 0.05f);
}
