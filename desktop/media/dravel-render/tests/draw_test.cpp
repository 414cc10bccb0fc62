#include <vector>

#include <gtest/gtest.h>

#include <dravel_gl/gl.hpp>
#include <dravel_render/draw.hpp>

namespace pl = dravel_render::video::pipeline;
namespace rd = dravel_render::video::pipeline::transformers::render;

namespace {

// 32 x 24 BGRA, opaque, in stripes of two pixels: a smear of any length shows.
dravel_sample::VideoSampleHandle striped()
{
    std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> planes(1);
    planes[0].bytes_per_row = 32 * 4;
    planes[0].data.resize(32 * 24 * 4);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            std::byte* p = &planes[0].data[static_cast<std::size_t>(y * 32 + x) * 4];
            bool light = (x / 2) % 2 == 0;
            p[0] = std::byte(light ? 240 : 20);
            p[1] = std::byte(light ? 200 : 60);
            p[2] = std::byte(y * 10);
            p[3] = std::byte{255};
        }
    return std::make_shared<dravel_sample::MemoryVideoSample>(32, 24, dravel_sample::Time{},
                                                              dravel_sample::VideoSampleFormat::BGRA, std::move(planes));
}

pl::Layer layer_at(const dravel_sample::VideoSampleHandle& sample, pl::Rect box)
{
    pl::Layer l;
    l.id = "Screen:0";
    l.sample = sample;
    l.crop.set(pl::Rect{0, 0, 32, 24});
    l.bounds.set(box);
    l.opacity.set(1.0f);
    return l;
}

} // namespace

// A layer whose box moved by at most a pixel on every edge since the frame
// before (a still one, or a spring coming to rest) is drawn exactly as
// without a frame before; more than a pixel on any edge adds the motion blur.
TEST(RenderLayers, MotionBlurOnlyForMovesBeyondAPixel)
{
    auto gl = dravel_gl::Context::software();
    ASSERT_TRUE(gl) << gl.error().message();
    auto canvas = dravel_gl::Canvas::create(**gl, 96, 64);
    ASSERT_TRUE(canvas) << canvas.error().message();
    auto sample = striped();
    const pl::Rect box{20, 12, 48, 36};
    pl::Frame frame(1.0);
    frame.layers.push_back(layer_at(sample, box));

    auto draw = [&](const pl::Frame* previous) {
        (*canvas)->clear({0, 0, 0, 255});
        pl::PipelineContext cx;
        cx.previous_frame = previous;
        cx.W = 96;
        cx.H = 64;
        auto drawn = rd::render_layers(cx, frame, **canvas);
        EXPECT_TRUE(drawn) << drawn.error().message();
        std::vector<std::byte> pixels(96 * 64 * 4);
        EXPECT_TRUE((*canvas)->read_bgra(pixels));
        return pixels;
    };
    const auto alone = draw(nullptr);

    struct Case {
        const char* name;
        pl::Rect before;
        bool blurred;
    } cases[] = {
        {"the same box", box, false},
        {"a tenth of a pixel", {20.1f, 11.9f, 48, 36}, false},
        {"half a pixel on every edge", {19.5f, 12.5f, 49, 35}, false},
        {"exactly a pixel", {21, 12, 48, 36}, false},
        {"a pixel and a half on one edge", {20, 12, 46.5f, 36}, true},
        {"four pixels", {16, 12, 48, 36}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pl::Frame before(1.0 - 1.0 / 30.0);
        before.layers.push_back(layer_at(sample, c.before));
        auto pixels = draw(&before);
        if (c.blurred)
            EXPECT_NE(pixels, alone);
        else
            EXPECT_EQ(pixels, alone);
    }
}
