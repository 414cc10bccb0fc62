#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <dravel_preview_compositor/compositor.hpp>

#include "gl_fixture.hpp"

using namespace dravel_preview_compositor;
using dravel_preview_compositor::testing::Offscreen;
using dravel_preview_compositor::testing::Rgba;

namespace {

// A frame and the bytes it borrows.
struct OwnedFrame {
    std::vector<std::vector<std::byte>> bytes;
    Frame frame;
};

// 1080p NV12: luma rises from 16 at the left column to 235 at the right one,
// chroma neutral, so every column is a known grey.
OwnedFrame luma_ramp_nv12(std::uint32_t w = 1920, std::uint32_t h = 1080)
{
    OwnedFrame f;
    f.bytes.resize(2);
    f.bytes[0].resize(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            f.bytes[0][std::size_t{y} * w + x] = std::byte(16 + (x * 219 + (w - 1) / 2) / (w - 1));
    f.bytes[1].assign(std::size_t{w} * (h / 2), std::byte{128});
    f.frame = Frame{w, h, PixelFormat::NV12, {}, 2};
    f.frame.planes[0] = {f.bytes[0], w};
    f.frame.planes[1] = {f.bytes[1], w};
    return f;
}

// A flat NV12 frame; `chroma_row_bytes` may pad (or leave odd) the chroma rows.
OwnedFrame flat_nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v,
                     std::uint32_t chroma_row_bytes = 0)
{
    if (!chroma_row_bytes) chroma_row_bytes = w;
    OwnedFrame f;
    f.bytes.resize(2);
    f.bytes[0].assign(std::size_t{w} * h, std::byte{y});
    f.bytes[1].assign(std::size_t{chroma_row_bytes} * (h / 2), std::byte{0});
    for (std::uint32_t r = 0; r < h / 2; ++r)
        for (std::uint32_t c = 0; c < w / 2; ++c) {
            f.bytes[1][r * chroma_row_bytes + 2 * c] = std::byte{u};
            f.bytes[1][r * chroma_row_bytes + 2 * c + 1] = std::byte{v};
        }
    f.frame = Frame{w, h, PixelFormat::NV12, {}, 2};
    f.frame.planes[0] = {f.bytes[0], w};
    f.frame.planes[1] = {f.bytes[1], chroma_row_bytes};
    return f;
}

// One colour in the frame's byte order; rows padded to `row_bytes`.
OwnedFrame flat_rgb(PixelFormat format, std::uint32_t w, std::uint32_t h, Rgba c, std::uint32_t row_bytes = 0)
{
    if (!row_bytes) row_bytes = w * 4;
    OwnedFrame f;
    f.bytes.resize(1);
    f.bytes[0].assign(std::size_t{row_bytes} * h, std::byte{0});
    const int px[4] = {format == PixelFormat::BGRA ? c.b : c.r, c.g, format == PixelFormat::BGRA ? c.r : c.b, c.a};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) f.bytes[0][y * row_bytes + x * 4 + k] = std::byte(px[k]);
    f.frame = Frame{w, h, format, {}, 1};
    f.frame.planes[0] = {f.bytes[0], row_bytes};
    return f;
}

void expect_near(Rgba got, Rgba want, int tolerance, const std::string& where)
{
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
    EXPECT_NEAR(got.a, want.a, tolerance) << where;
}

std::string at_text(std::uint32_t x, std::uint32_t y) { return "at (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

constexpr Rgba kLightBackground{246, 248, 246, 255};  // 0.96484375, 0.973, 0.96484375
constexpr Rgba kDarkBackground{23, 23, 23, 255};      // 0.09019607843
constexpr Rgba kDarkClear{10, 10, 10, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

class Compositor : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto cx = dravel_gl::Context::software();
        ASSERT_TRUE(cx) << cx.error().message();
        gl = std::move(*cx);
        auto g = GpuContext::create();
        ASSERT_TRUE(g) << g.error().detailed();
        gpu = *g;
    }
    std::unique_ptr<WindowGpu> surface(bool transparent, bool dark, double scale, std::uint32_t w, std::uint32_t h)
    {
        auto s = WindowGpu::create(gpu, transparent, dark, scale, w, h);
        EXPECT_TRUE(s) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    std::unique_ptr<dravel_gl::Context> gl;
    std::shared_ptr<GpuContext> gpu;
};

// The grey a column of the ramp shows at texture coordinate u, as linear
// filtering and the BT.601 matrix make it.
int ramp_grey(const OwnedFrame& f, double u)
{
    const double t = std::clamp(u * f.frame.width - 0.5, 0.0, f.frame.width - 1.0);
    const auto x0 = static_cast<std::size_t>(t);
    const std::size_t x1 = std::min<std::size_t>(x0 + 1, f.frame.width - 1);
    const double luma = std::to_integer<int>(f.bytes[0][x0]) * (1 - (t - x0)) + std::to_integer<int>(f.bytes[0][x1]) * (t - x0);
    return static_cast<int>(std::lround(std::clamp(1.164 * (luma - 16), 0.0, 255.0)));
}

} // namespace

// The worked example on a 1080p NV12 frame: surface 1920 x 1080 physical at
// scale 1.5, view (100, 50) 640 x 480 logical. Contain puts the picture at
// (150, 165) 960 x 540 with the theme's background above and below it; Fill
// covers (150, 75) 960 x 720 and crops a quarter of the width; mirroring
// flips what is left.
TEST_F(Compositor, WorkedExampleOnA1080pNv12Frame)
{
    Offscreen target(1920, 1080);
    ASSERT_TRUE(target.complete());
    auto window = surface(false, false, 1.5, 1920, 1080);
    ASSERT_TRUE(window);
    const OwnedFrame frame = luma_ramp_nv12();

    struct Case {
        const char* name;
        SizingMode mode;
        bool mirrored;
        bool dark;
        float top, bottom, crop;
    };
    const Case cases[] = {
        {"contain", SizingMode::Contain, false, false, 165, 705, 0},
        {"contain dark", SizingMode::Contain, false, true, 165, 705, 0},
        {"fill", SizingMode::Fill, false, false, 75, 795, 0.25f},
        {"fill mirrored", SizingMode::Fill, true, false, 75, 795, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->set_dark_mode(c.dark);
        window->set_views({View{"camera", 100, 50, 640, 480, c.mirrored, c.mode}});
        ASSERT_TRUE(gpu->push_channel_data("camera", frame.frame));
        target.bind();
        ASSERT_TRUE(window->render());
        target.read();

        const Rgba clear = c.dark ? kDarkClear : kWhite;
        const Rgba background = c.dark ? kDarkBackground : kLightBackground;
        // Outside the view: the window's clear colour.
        for (auto [x, y] : {std::pair{149u, 400u}, {1110u, 400u}, {600u, 74u}, {600u, 795u}, {0u, 0u}})
            expect_near(target.at(x, y), clear, 0, at_text(x, y));
        // Inside the view but above or below a contained picture: background.
        if (c.top > 75) {
            for (auto [x, y] : {std::pair{150u, 75u}, {600u, 164u}, {1109u, 705u}, {600u, 794u}})
                expect_near(target.at(x, y), background, 1, at_text(x, y));
        }
        // The picture's first and last rows and columns sample the frame.
        const auto top = static_cast<std::uint32_t>(c.top), bottom = static_cast<std::uint32_t>(c.bottom) - 1;
        for (std::uint32_t x : {150u, 151u, 400u, 630u, 900u, 1108u, 1109u}) {
            double u = ((x + 0.5) - 150) / 960 * (1 - c.crop) + c.crop / 2;
            if (c.mirrored) u = 1 - u;
            const int grey = ramp_grey(frame, u);
            for (std::uint32_t y : {top, (top + bottom) / 2, bottom})
                expect_near(target.at(x, y), Rgba{grey, grey, grey, 255}, 2, at_text(x, y));
        }
    }
}

// A frame drawn at its own size maps one texel onto each pixel (read without
// filtering); every pixel must show its own texel, mirrored or not, whatever
// the format, also at a scale factor of 2.
TEST_F(Compositor, AFrameAtItsOwnSizeShowsEachTexelOnItsPixel)
{
    constexpr std::uint32_t kW = 40, kH = 20;
    // Every texel differs from its neighbours.
    auto grey_at = [](std::uint32_t x, std::uint32_t y) { return 16 + 4 * x + y; };
    OwnedFrame nv12 = flat_nv12(kW, kH, 0, 128, 128);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) nv12.bytes[0][y * kW + x] = std::byte(grey_at(x, y));
    auto colour_at = [](std::uint32_t x, std::uint32_t y) { return Rgba{int(6 * x), int(10 * y), 100, 255}; };
    OwnedFrame bgra = flat_rgb(PixelFormat::BGRA, kW, kH, {});
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const Rgba c = colour_at(x, y);
            std::byte* p = &bgra.bytes[0][(y * kW + x) * 4];
            p[0] = std::byte(c.b), p[1] = std::byte(c.g), p[2] = std::byte(c.r), p[3] = std::byte(c.a);
        }

    struct Case {
        const char* name;
        bool nv12;
        bool mirrored;
        double scale;
        View view;
        std::uint32_t left, top;  // of the picture, physical
    };
    const Case cases[] = {
        {"nv12", true, false, 1.0, View{"c", 10, 7, kW, kH, false, SizingMode::Contain}, 10, 7},
        {"nv12 mirrored", true, true, 1.0, View{"c", 10, 7, kW, kH, true, SizingMode::Fill}, 10, 7},
        {"bgra", false, false, 1.0, View{"c", 10, 7, kW, kH, false, {}}, 10, 7},
        {"bgra mirrored at scale 2", false, true, 2.0, View{"c", 5, 3, kW / 2, kH / 2, true, SizingMode::Contain}, 10, 6},
    };
    Offscreen target(64, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = surface(false, false, c.scale, 64, 40);
        window->set_views({c.view});
        ASSERT_TRUE(gpu->push_channel_data("c", (c.nv12 ? nv12 : bgra).frame));
        target.bind();
        ASSERT_TRUE(window->render());
        target.read();
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const std::uint32_t tx = c.mirrored ? kW - 1 - x : x;
                const int grey = static_cast<int>(std::lround(1.164 * (grey_at(tx, y) - 16.0)));
                const Rgba want = c.nv12 ? Rgba{grey, grey, grey, 255} : colour_at(tx, y);
                expect_near(target.at(c.left + x, c.top + y), want, 1, at_text(c.left + x, c.top + y));
                if (HasFailure()) return;  // one pixel tells enough
            }
        // The rows and columns around the picture are the window's.
        for (auto [x, y] : {std::pair{c.left - 1, c.top + 3}, {c.left + kW, c.top + 3}, {c.left + 10, c.top - 1},
                            {c.left + 10, c.top + kH}})
            expect_near(target.at(x, y), kWhite, 0, at_text(x, y));
    }
}

// At its own size but half a pixel off the grid (contain in a view one pixel
// wider), each pixel centre lies between two texels and shows their mean.
TEST_F(Compositor, AFrameHalfAPixelOffTheGridIsFiltered)
{
    constexpr std::uint32_t kW = 40, kH = 20;
    OwnedFrame nv12 = flat_nv12(kW, kH, 0, 128, 128);
    // Neighbouring columns differ by 8, so the mean is a whole number.
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) nv12.bytes[0][y * kW + x] = std::byte(16 + 8 * (x % 20) + y);
    Offscreen target(64, 40);
    auto window = surface(false, false, 1.0, 64, 40);
    window->set_views({View{"c", 10, 7, kW + 1, kH, false, SizingMode::Contain}});
    ASSERT_TRUE(gpu->push_channel_data("c", nv12.frame));
    target.bind();
    ASSERT_TRUE(window->render());
    target.read();
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 1; x < kW; ++x) {
            if (x % 20 == 0) continue;  // where the ramp starts again
            const double luma = (std::to_integer<int>(nv12.bytes[0][y * kW + x - 1]) +
                                 std::to_integer<int>(nv12.bytes[0][y * kW + x])) / 2.0;
            const int grey = static_cast<int>(std::lround(1.164 * (luma - 16)));
            expect_near(target.at(10 + x, 7 + y), Rgba{grey, grey, grey, 255}, 1, at_text(10 + x, 7 + y));
            if (HasFailure()) return;  // one pixel tells enough
        }
    // The first and last columns' centres lie on the picture's edges, which
    // belong to the picture: they show the edge texels, not the background.
    for (std::uint32_t y = 0; y < kH; ++y)
        for (auto [x, texel] : {std::pair{10u, 0u}, {10u + kW, kW - 1}}) {
            const int grey = static_cast<int>(std::lround(1.164 * (std::to_integer<int>(nv12.bytes[0][y * kW + texel]) - 16)));
            expect_near(target.at(x, 7 + y), Rgba{grey, grey, grey, 255}, 1, at_text(x, 7 + y));
        }
}

// What the views leave uncovered is cleared on every draw, whatever was drawn
// there before, also where a view's edges fall inside pixels.
TEST_F(Compositor, PixelsNoViewCoversAreClearedOnEveryDraw)
{
    constexpr std::uint32_t kW = 50, kH = 40;
    Offscreen target(kW, kH);
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
    const OwnedFrame red_frame = flat_rgb(PixelFormat::RGBA, 2, 2, red);
    const OwnedFrame green_frame = flat_rgb(PixelFormat::RGBA, 2, 2, green);
    struct Case {
        double scale;
        std::vector<View> views;
    };
    const Case cases[] = {
        {1.0, {View{"a", 3, 5, 17, 11, false, SizingMode::Fill}}},
        {1.25, {View{"a", 3, 5, 17, 11, false, SizingMode::Fill}, View{"b", 30, 1, 7, 9, false, SizingMode::Fill}}},
        {1.5, {View{"b", -4, 20, 13, 30, false, SizingMode::Fill}, View{"a", 11, 3, 19, 7, false, SizingMode::Fill}}},
        {1.75, {View{"a", 1, 1, 9, 13, false, SizingMode::Fill}}},
        {2.0, {View{"a", 0, 0, 25, 20, false, SizingMode::Fill}}},
        {1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.views.size()) + " views");
        auto window = surface(true, false, c.scale, kW, kH);
        // First the whole surface red, then the views green over the clear.
        window->set_views({View{"a", 0, 0, 100, 100, false, SizingMode::Fill}});
        ASSERT_TRUE(gpu->push_channel_data("a", red_frame.frame));
        target.bind();
        ASSERT_TRUE(window->render());
        window->set_views(c.views);
        ASSERT_TRUE(gpu->push_channel_data("a", green_frame.frame));
        ASSERT_TRUE(gpu->push_channel_data("b", green_frame.frame));
        target.bind();
        ASSERT_TRUE(window->render());
        target.read();
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                // Pixel centres within a hair of an edge may go either way.
                bool inside = false, on_edge = false;
                for (const View& v : c.views) {
                    const double l = v.x * c.scale - (x + 0.5), r = (v.x + double(v.width)) * c.scale - (x + 0.5);
                    const double t = v.y * c.scale - (y + 0.5), b = (v.y + double(v.height)) * c.scale - (y + 0.5);
                    on_edge = on_edge || std::abs(l) < 0.01 || std::abs(r) < 0.01 || std::abs(t) < 0.01 || std::abs(b) < 0.01;
                    inside = inside || (l < 0 && r > 0 && t < 0 && b > 0);
                }
                if (on_edge) continue;
                expect_near(target.at(x, y), inside ? green : Rgba{0, 0, 0, 0}, 0, at_text(x, y));
                if (HasFailure()) return;  // one pixel tells enough
            }
    }
}

TEST_F(Compositor, Nv12ColoursFollowBt601LimitedRange)
{
    Offscreen target(32, 32);
    auto window = surface(true, false, 1.0, 32, 32);
    window->set_views({View{"c", 0, 0, 32, 32, false, SizingMode::Fill}});
    struct Case {
        std::uint8_t y, u, v;
        Rgba want;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},
        {81, 90, 240, {255, 0, 0, 255}},
        {145, 54, 34, {0, 255, 0, 255}},
        {41, 240, 110, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        // Odd chroma rows take the row-by-row upload.
        const OwnedFrame f = flat_nv12(16, 16, c.y, c.u, c.v, 17);
        ASSERT_TRUE(gpu->push_channel_data("c", f.frame));
        target.bind();
        ASSERT_TRUE(window->render());
        target.read();
        expect_near(target.at(16, 16), c.want, 3, "Y " + std::to_string(c.y));
    }
}

TEST_F(Compositor, RgbFramesKeepTheirChannelsAndAlpha)
{
    Offscreen target(40, 20);
    auto window = surface(true, false, 1.0, 40, 20);
    window->set_views({View{"bgra", 0, 0, 20, 20, false, SizingMode::Fill}, View{"rgba", 20, 0, 20, 20, false, {}}});
    const Rgba colour{200, 20, 10, 128};
    // BGRA rows padded by two bytes: not a whole number of pixels.
    const OwnedFrame bgra = flat_rgb(PixelFormat::BGRA, 8, 8, colour, 8 * 4 + 2);
    const OwnedFrame rgba = flat_rgb(PixelFormat::RGBA, 8, 8, colour);
    ASSERT_TRUE(gpu->push_channel_data("bgra", bgra.frame));
    ASSERT_TRUE(gpu->push_channel_data("rgba", rgba.frame));
    target.bind();
    ASSERT_TRUE(window->render());
    target.read();
    expect_near(target.at(5, 10), colour, 1, "bgra");
    expect_near(target.at(30, 10), colour, 1, "rgba");
}

// Slots follow the byte order of the channel names, whatever order the page
// gave; each view must still show its own channel.
TEST_F(Compositor, EveryViewShowsItsOwnChannel)
{
    Offscreen target(90, 10);
    auto window = surface(true, false, 1.0, 90, 10);
    const char* names[] = {"zeta", "Alpha", "beta", "_x", "9", "gamma", "delta", "\xc3\xa9t\xc3\xa9", "a"};
    std::vector<View> views;
    std::vector<OwnedFrame> frames;
    for (int i = 0; i < 8; ++i) views.push_back(View{names[i], i * 10, 0, 10, 10, false, SizingMode::Fill});
    window->set_views(views);
    for (int i = 0; i < 8; ++i) {
        frames.push_back(flat_rgb(PixelFormat::RGBA, 2, 2, Rgba{i * 30, 255 - i * 30, i * 10, 255}));
        ASSERT_TRUE(gpu->push_channel_data(names[i], frames.back().frame));
    }
    target.bind();
    ASSERT_TRUE(window->render());
    target.read();
    for (int i = 0; i < 8; ++i)
        expect_near(target.at(static_cast<std::uint32_t>(i * 10 + 5), 5), Rgba{i * 30, 255 - i * 30, i * 10, 255}, 0,
                    names[i]);

    views.push_back(View{names[8], 80, 0, 10, 10, false, {}});
    window->set_views(views);
    auto r = window->render();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Unable to calculate vertices and metadata, too many views");
}

TEST_F(Compositor, AViewWithoutAFrameIsTransparent)
{
    Offscreen target(20, 20);
    auto window = surface(false, true, 1.0, 20, 20);
    window->set_views({View{"nothing yet", 5, 5, 10, 6, false, SizingMode::Contain}});
    target.bind();
    ASSERT_TRUE(window->render());
    target.read();
    for (auto [x, y] : {std::pair{5u, 5u}, {14u, 10u}, {10u, 7u}})
        expect_near(target.at(x, y), Rgba{0, 0, 0, 0}, 0, at_text(x, y));
    for (auto [x, y] : {std::pair{4u, 5u}, {15u, 10u}, {10u, 11u}}) expect_near(target.at(x, y), kDarkClear, 0, at_text(x, y));
}

TEST_F(Compositor, AChannelLivesWhileASurfaceShowsIt)
{
    const OwnedFrame f = flat_nv12(16, 16, 100, 128, 128);
    // Nobody shows it: not uploaded, not an error.
    ASSERT_TRUE(gpu->push_channel_data("camera", f.frame));
    EXPECT_FALSE(gpu->has_textures("camera"));

    auto a = surface(false, false, 1.0, 10, 10);
    auto b = surface(false, false, 1.0, 10, 10);
    EXPECT_NE(a->id(), b->id());
    const View view{"camera", 0, 0, 10, 10, false, {}};
    a->set_views({view});
    b->set_views({view, View{"screen", 0, 0, 5, 5, false, {}}});
    ASSERT_TRUE(gpu->push_channel_data("camera", f.frame));
    EXPECT_TRUE(gpu->has_textures("camera"));
    EXPECT_EQ(gpu->channel_users("camera"), (std::set<SurfaceId>{a->id(), b->id()}));

    a.reset();
    EXPECT_TRUE(gpu->has_textures("camera"));
    EXPECT_EQ(gpu->channel_users("camera"), std::set<SurfaceId>{b->id()});
    b->set_views({View{"screen", 0, 0, 5, 5, false, {}}});
    EXPECT_FALSE(gpu->has_textures("camera"));
    EXPECT_TRUE(gpu->channel_users("camera").empty());
    b.reset();
    EXPECT_TRUE(gpu->channel_users("screen").empty());
}

TEST_F(Compositor, ALaterViewOfAChannelReplacesTheEarlierOne)
{
    auto window = surface(false, false, 1.0, 10, 10);
    window->set_views({View{"c", 0, 0, 4, 4, false, {}}, View{"d", 1, 1, 2, 2, false, {}}, View{"c", 5, 5, 3, 3, true, {}}});
    ASSERT_EQ(window->views().size(), 2u);
    EXPECT_EQ(window->views()[0].x, 5);
    EXPECT_TRUE(window->views()[0].mirrored);
}

TEST_F(Compositor, RefusedFrames)
{
    auto window = surface(false, false, 1.0, 10, 10);
    window->set_views({View{"c", 0, 0, 10, 10, false, {}}});
    std::vector<std::byte> big(300000);
    auto frame = [&](std::uint32_t w, std::uint32_t h, PixelFormat f, std::uint8_t planes, std::uint32_t bpr0,
                     std::uint32_t bpr1 = 0, std::size_t size0 = 300000) {
        Frame fr{w, h, f, {}, planes};
        fr.planes[0] = {std::span<const std::byte>(big).first(size0), bpr0};
        fr.planes[1] = {big, bpr1};
        return fr;
    };
    struct Case {
        Frame frame;
        std::string message;
    };
    const Case cases[] = {
        {frame(100001, 1, PixelFormat::RGBA, 1, 4), "Sample width or height is too large. Width: 100001, Height: 1"},
        {frame(1, 100001, PixelFormat::NV12, 2, 4, 4), "Sample width or height is too large. Width: 1, Height: 100001"},
        {frame(0, 4, PixelFormat::RGBA, 1, 4), "Sample has no pixels. Width: 0, Height: 4"},
        {frame(4, 4, PixelFormat::NV12, 1, 4), "NV12 sample needs two planes, found 1"},
        {frame(4, 4, PixelFormat::BGRA, 0, 16), "Sample has no plane"},
        {frame(4, 4, PixelFormat::NV12, 2, 100001, 4), "Bytes per row is too large for luminance plane. Bytes per row: 100001"},
        {frame(4, 4, PixelFormat::NV12, 2, 4, 100001), "Bytes per row is too large for chroma plane. Bytes per row: 100001"},
        {frame(4, 4, PixelFormat::RGBA, 1, 100001), "Bytes per row is too large. Bytes per row: 100001"},
        {frame(4, 4, PixelFormat::RGBA, 1, 15), "Bytes per row is too small for plane. Bytes per row: 15, needed: 16"},
        {frame(4, 4, PixelFormat::NV12, 2, 4, 3), "Bytes per row is too small for chroma plane. Bytes per row: 3, needed: 4"},
        {frame(4, 4, PixelFormat::BGRA, 1, 20, 0, 75), "Plane data is too short for plane. Bytes: 75, needed: 76"},
        {frame(8, 4, PixelFormat::NV12, 2, 8, 8, 31), "Plane data is too short for luminance plane. Bytes: 31, needed: 32"},
    };
    for (const Case& c : cases) {
        auto r = gpu->push_channel_data("c", c.frame);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_FALSE(gpu->has_textures("c"));
}

TEST(CompositorContext, NeedsACurrentGlContext)
{
    // A fresh thread has no current context.
    dravel_error::Result<std::shared_ptr<GpuContext>> r = dravel_error::fail("not run");
    std::thread([&] { r = GpuContext::create(); }).join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to create GPU adapter");
}
