#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_gl/gl.hpp>

using namespace dravel_gl;

namespace {

struct Px {
    int b, g, r, a;
};

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto cx = Context::software();
        ASSERT_TRUE(cx) << cx.error().message();
        context = std::move(*cx);
        auto c = Canvas::create(*context, 64, 48);
        ASSERT_TRUE(c) << c.error().message();
        canvas = std::move(*c);
    }
    void read()
    {
        pixels.assign(64 * 48 * 4, std::byte{0});
        ASSERT_TRUE(canvas->read_bgra(pixels));
    }
    Px at(int x, int y) const
    {
        const std::byte* p = &pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
        return {int(p[0]), int(p[1]), int(p[2]), int(p[3])};
    }
    std::unique_ptr<Context> context;
    std::unique_ptr<Canvas> canvas;
    std::vector<std::byte> pixels;
};

// A w x h picture in BGRA order, every pixel the same.
struct Solid {
    std::shared_ptr<std::vector<std::byte>> bytes;
    Picture picture;
    Solid(std::uint32_t w, std::uint32_t h, Px c, PixelOrder order = PixelOrder::BGRA)
        : bytes(std::make_shared<std::vector<std::byte>>(w * h * 4))
    {
        for (std::size_t i = 0; i < w * h; ++i) {
            int v[4] = {c.b, c.g, c.r, c.a};
            if (order == PixelOrder::RGBA) std::swap(v[0], v[2]);
            for (int k = 0; k < 4; ++k) (*bytes)[i * 4 + k] = std::byte(v[k]);
        }
        picture = {bytes->data(), bytes->size(), w, h, w * 4, order, bytes};
    }
};

} // namespace

TEST(GlContext, HardwareChoiceSkipsSoftwareUnlessAllowed)
{
    auto hw = Context::hardware(false);
    if (hw) {
        EXPECT_FALSE((*hw)->is_software());
    } else {
        EXPECT_EQ(hw.error().message(), "Failed to get hardware adapter and device");
    }
    auto allowed = Context::hardware(true);
    ASSERT_TRUE(allowed);
    auto sw = Context::software();
    ASSERT_TRUE(sw);
    EXPECT_TRUE((*sw)->is_software());
    EXPECT_NE((*sw)->renderer().find("llvmpipe"), std::string::npos);
}

TEST_F(CanvasTest, ClearAndReadBackAsBgra)
{
    canvas->clear({10, 20, 30, 255});
    read();
    Px p = at(5, 7);
    EXPECT_EQ(p.b, 30);
    EXPECT_EQ(p.g, 20);
    EXPECT_EQ(p.r, 10);
    EXPECT_EQ(p.a, 255);
    EXPECT_FALSE(Canvas::create(*context, 0, 1080));
}

TEST_F(CanvasTest, GradientCornersAndTheDiagonal)
{
    canvas->clear({0, 0, 0, 255});
    canvas->fill_linear_gradient({0, 0, 64, 48}, 0, 0, {255, 0, 0, 255}, 64, 48, {0, 0, 255, 255});
    read();
    EXPECT_GT(at(0, 0).r, 250);
    EXPECT_LT(at(0, 0).b, 5);
    EXPECT_GT(at(63, 47).b, 250);
    EXPECT_LT(at(63, 47).r, 5);
    // Constant along lines perpendicular to the diagonal (64, 48): moving by (48, -64)/16.
    EXPECT_NEAR(at(20, 30).r, at(23, 26).r, 2);
}

TEST_F(CanvasTest, PictureInRoundedRectangleTopRowFirst)
{
    canvas->clear({0, 0, 0, 255});
    // Top half red, bottom half green, in RGBA order.
    auto bytes = std::make_shared<std::vector<std::byte>>(4 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            std::byte* p = &(*bytes)[(y * 4 + x) * 4];
            p[0] = std::byte(y < 2 ? 255 : 0);
            p[1] = std::byte(y < 2 ? 0 : 255);
            p[2] = std::byte(0);
            p[3] = std::byte(255);
        }
    PictureDraw d;
    d.picture = {bytes->data(), bytes->size(), 4, 4, 16, PixelOrder::RGBA, bytes};
    d.source = {0, 0, 4, 4};
    d.destination = d.shape = {8, 8, 40, 40};
    d.corner_radius = 8;
    ASSERT_TRUE(canvas->draw_picture(d));
    read();
    EXPECT_GT(at(24, 14).r, 250);  // top of the box shows the picture's top row
    EXPECT_GT(at(24, 34).g, 250);
    // Outside the picture is transparent, and linear filtering fades the
    // outermost half texel toward it.
    EXPECT_NEAR(at(24, 10).r, 207, 3);
    EXPECT_EQ(at(8, 8).r, 0);  // the rounded corner stays background
    EXPECT_EQ(at(8, 8).g, 0);
    EXPECT_EQ(at(50, 24).r, 0);  // outside the box
}

TEST_F(CanvasTest, MirroredPictureShowsItsLeftEdgeOnTheRight)
{
    canvas->clear({0, 0, 0, 255});
    // Left half blue, right half red (BGRA).
    auto bytes = std::make_shared<std::vector<std::byte>>(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        bool left = i % 4 < 2;
        std::byte px[4] = {std::byte(left ? 255 : 0), std::byte(0), std::byte(left ? 0 : 255), std::byte(255)};
        std::memcpy(bytes->data() + i * 4, px, 4);
    }
    PictureDraw d;
    d.picture = {bytes->data(), bytes->size(), 4, 4, 16, PixelOrder::BGRA, bytes};
    d.source = {0, 0, 4, 4};
    d.destination = d.shape = {0, 0, 64, 48};
    d.mirrored = true;
    ASSERT_TRUE(canvas->draw_picture(d));
    read();
    EXPECT_GT(at(48, 24).b, 250);
    EXPECT_LT(at(48, 24).r, 5);
    EXPECT_GT(at(16, 24).r, 250);
}

TEST_F(CanvasTest, ShadowFallsBelowAndOpacityScales)
{
    canvas->clear({255, 255, 255, 255});
    Solid white(4, 4, {255, 255, 255, 255});
    PictureDraw d;
    d.picture = white.picture;
    d.source = {0, 0, 4, 4};
    d.destination = d.shape = {16, 8, 48, 24};
    d.drop_shadow = DropShadow{0, 8, 4, {0, 0, 0, 100}};
    ASSERT_TRUE(canvas->draw_picture(d));
    read();
    EXPECT_EQ(at(32, 16).r, 255);           // the drawing covers its shadow
    EXPECT_LT(at(32, 28).r, 230);           // below it the shadow darkens
    EXPECT_GT(at(32, 28).r, 150);           // but never beyond its 100/255 alpha
    EXPECT_EQ(at(32, 2).r, 255);            // nothing above

    canvas->clear({0, 0, 0, 255});
    PictureDraw half = d;
    half.drop_shadow.reset();
    half.opacity = 0.5f;
    ASSERT_TRUE(canvas->draw_picture(half));
    read();
    EXPECT_NEAR(at(32, 16).r, 128, 2);
}

// The shadow of a box with whole-pixel edges, at sigmas the canvas blurs at
// full size, is the box's mask convolved with the normalised Gaussian taps
// of radius ceil(3 sigma) in each direction (an even and an odd radius),
// for an opaque picture and for a see-through one (whose alpha is read).
TEST_F(CanvasTest, ShadowIsTheGaussianOfTheShape)
{
    for (float sigma : {2.5f, 3.0f}) {
        for (int alpha : {255, 254}) {
            SCOPED_TRACE(testing::Message() << "sigma " << sigma << ", picture alpha " << alpha);
            const int radius = static_cast<int>(std::ceil(3.0f * sigma));
            std::vector<double> w(static_cast<std::size_t>(radius) + 1);
            double total = 0;
            for (int k = 0; k <= radius; ++k) {
                w[k] = std::exp(-0.5 * k * k / (sigma * sigma));
                total += k ? 2 * w[k] : w[k];
            }
            for (auto& v : w) v /= total;
            // The box covers x 20..44, y 10..26 and casts its shadow 9 down.
            const int L = 20, R = 44, T = 10, B = 26, dy = 9;
            auto along = [&](int p, int lo, int hi) {
                double s = 0;
                for (int k = -radius; k <= radius; ++k)
                    if (p + k >= lo && p + k < hi) s += w[std::abs(k)];
                return s;
            };
            canvas->clear({255, 255, 255, 255});
            Solid white(R - L, B - T, {alpha, alpha, alpha, alpha});  // one pixel a pixel: no soft edge
            PictureDraw d;
            d.picture = white.picture;
            d.source = {0, 0, float(R - L), float(B - T)};
            d.destination = d.shape = {float(L), float(T), float(R), float(B)};
            d.drop_shadow = DropShadow{0, float(dy), sigma, {0, 0, 0, 100}};
            ASSERT_TRUE(canvas->draw_picture(d));
            read();
            double a = alpha / 255.0;
            for (int y = B; y < 48; y += 2) {
                for (int x = 2; x < 62; x += 3) {
                    double shadow = 100.0 / 255.0 * a * along(x, L, R) * along(y - dy, T, B);
                    EXPECT_NEAR(at(x, y).r, 255.0 * (1.0 - shadow), 2.5) << "at " << x << ", " << y;
                }
            }
        }
    }
}

// The shadow lies under the drawing: an opaque drawing hides it, a
// see-through one (by opacity or by its own transparent pixels) shows it.
TEST_F(CanvasTest, ShadowShowsThroughWhatIsNotOpaque)
{
    struct Case {
        const char* name;
        float opacity;
        bool hole;  // the picture's middle pixels transparent
        bool moving;
        bool shadow_seen;
    } cases[] = {
        {"opaque", 1.0f, false, false, false},
        {"opaque and moving", 1.0f, false, true, false},
        {"half opacity", 0.5f, false, false, true},
        {"transparent middle", 1.0f, true, false, true},
        {"transparent middle, moving", 1.0f, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->clear({255, 255, 255, 255});
        Solid white(16, 16, {255, 255, 255, 255});
        if (c.hole)
            for (int y = 6; y < 10; ++y)
                for (int x = 6; x < 10; ++x) std::memset(white.bytes->data() + (y * 16 + x) * 4, 0, 4);
        PictureDraw d;
        d.picture = white.picture;
        d.source = {0, 0, 16, 16};
        d.destination = d.shape = {8, 4, 56, 36};
        d.opacity = c.opacity;
        d.drop_shadow = DropShadow{0, 6, 3, {0, 0, 0, 100}};
        if (c.moving) d.motion_blur = MotionBlur{{6, 4, 54, 36}, 0.75f};
        ASSERT_TRUE(canvas->draw_picture(d));
        read();
        Px centre = at(32, 20);
        if (c.shadow_seen) {
            EXPECT_LT(centre.r, 235);
        } else {
            EXPECT_EQ(centre.r, 255);
        }
        EXPECT_LT(at(32, 40).r, 235);  // below the box the shadow always shows
        EXPECT_EQ(at(32, 1).r, 255);   // above it nothing
    }
}

// Under an opaque drawing only the shadow's band outside it is computed; the
// band must come out as the whole shadow computed everywhere would give it,
// whatever the intermediates held before.
TEST_F(CanvasTest, ShadowComputedOnlyOutsideAnOpaqueDrawingMatchesTheWholeShadow)
{
    constexpr int W = 240, H = 180;
    auto big = Canvas::create(*context, W, H);
    ASSERT_TRUE(big);
    Canvas& c = **big;
    Solid white(32, 24, {250, 240, 230, 255});
    // The same picture with one pixel not quite opaque: nothing is left out.
    Solid almost(32, 24, {250, 240, 230, 255});
    (*almost.bytes)[3] = std::byte(254);
    struct Case {
        const char* name;
        DropShadow shadow;
        bool moving;
    } cases[] = {
        {"small blur, full size mask", DropShadow{0, 6, 3, {0, 0, 0, 100}}, false},
        {"large blur, reduced mask", DropShadow{0, 10, 10, {0, 0, 0, 160}}, false},
        {"moving", DropShadow{0, 10, 10, {0, 0, 0, 160}}, true},
        {"offset both ways", DropShadow{-8, 12, 6, {20, 0, 0, 200}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto draw = [&](const Picture& picture, float opacity) {
            PictureDraw d;
            d.picture = picture;
            d.source = {0, 0, 32, 24};
            d.destination = d.shape = {12.5f, 10.25f, 226.5f, 168.75f};
            d.corner_radius = 10;
            d.opacity = opacity;
            d.drop_shadow = k.shadow;
            if (k.moving) d.motion_blur = MotionBlur{{10.5f, 8.25f, 225.5f, 166.75f}, 0.75f};
            return c.draw_picture(d);
        };
        std::vector<std::byte> limited(W * H * 4), whole(W * H * 4);
        // A faint drawing first leaves a faint mask in the intermediates.
        c.clear({255, 255, 255, 255});
        ASSERT_TRUE(draw(white.picture, 0.2f));
        c.clear({255, 255, 255, 255});
        ASSERT_TRUE(draw(white.picture, 1.0f));
        ASSERT_TRUE(c.read_bgra(limited));
        c.clear({255, 255, 255, 255});
        ASSERT_TRUE(draw(almost.picture, 1.0f));
        ASSERT_TRUE(c.read_bgra(whole));
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (x < 24 && y < 24) continue;  // the pixel that differs, drawn
                for (int i = 0; i < 4; ++i) {
                    std::size_t at = (static_cast<std::size_t>(y) * W + x) * 4 + i;
                    worst = std::max(worst, std::abs(std::to_integer<int>(limited[at]) - std::to_integer<int>(whole[at])));
                }
            }
        EXPECT_LE(worst, 1);
    }
}

// A fill of the whole canvas is left out where the next drawing covers it
// opaquely; the picture must come out as if the fill had been drawn first.
TEST_F(CanvasTest, FillUnderAnOpaqueDrawingIsTheSameAsDrawnFirst)
{
    auto bytes = std::make_shared<std::vector<std::byte>>(20 * 12 * 4);
    for (int i = 0; i < 20 * 12; ++i) {
        std::byte px[4] = {std::byte(i * 7), std::byte(i * 13), std::byte(255 - i), std::byte(255)};
        std::memcpy(bytes->data() + i * 4, px, 4);
    }
    Picture picture{bytes->data(), bytes->size(), 20, 12, 80, PixelOrder::BGRA, bytes};
    struct Case {
        const char* name;
        bool shadow, moving, mirrored, shrunk;
        bool zooming = false;  // beyond the canvas, fast at the edges
    } cases[] = {
        {"plain", false, false, false, false},  {"shadow", true, false, false, false},
        {"moving", false, true, false, false},  {"shadow, moving", true, true, false, false},
        {"mirrored, shrunk", true, false, true, true},
        {"zooming", false, true, false, false, true}, {"shadow, zooming", true, true, false, false, true},
    };
    for (bool gradient : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (gradient ? ", gradient" : ", clear"));
            PictureDraw d;
            d.picture = picture;
            d.source = c.shrunk ? RectF{2, 1, 18, 11} : RectF{0, 0, 20, 12};
            d.destination = d.shape = {6.5f, 5.25f, 58.5f, 40.75f};
            d.corner_radius = 6;
            d.mirrored = c.mirrored;
            if (c.shadow) d.drop_shadow = DropShadow{0, 4, 3, {0, 0, 0, 100}};
            if (c.moving) d.motion_blur = MotionBlur{{3.5f, 4, 57.5f, 39}, 0.75f};
            if (c.zooming) {
                d.destination = d.shape = {-30.5f, -20.25f, 94.5f, 68.75f};
                d.motion_blur = MotionBlur{{-6.5f, -3.25f, 70.5f, 51.75f}, 0.75f};
            }
            auto fill = [&] {
                if (gradient)
                    canvas->fill_linear_gradient({0, 0, 64, 48}, 0, 0, {200, 30, 30, 255}, 64, 48, {30, 30, 200, 255});
                else
                    canvas->clear({20, 160, 90, 255});
            };
            std::vector<std::vector<std::byte>> results;
            for (bool fill_first : {false, true}) {
                canvas->clear({255, 0, 255, 128});  // what the last frame left
                read();
                fill();
                if (fill_first) read();  // drawn now, whole
                ASSERT_TRUE(canvas->draw_picture(d));
                read();
                results.push_back(pixels);
            }
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
}

// A moving drawing larger than the canvas (a zoom) is computed only as far
// as the canvas can show: the visible part must match the same drawing on a
// canvas large enough to hold all of it.
TEST_F(CanvasTest, MovingDrawingBeyondTheCanvasMatchesALargerCanvas)
{
    auto bytes = std::make_shared<std::vector<std::byte>>(16 * 16 * 4);
    for (int i = 0; i < 16 * 16; ++i) {
        std::byte px[4] = {std::byte(i * 5), std::byte((i % 16) * 16), std::byte((i / 16) * 16), std::byte(255)};
        std::memcpy(bytes->data() + i * 4, px, 4);
    }
    auto draw_on = [&](Canvas& c, float ox, float oy) {
        c.clear({0, 0, 0, 255});
        PictureDraw d;
        d.picture = {bytes->data(), bytes->size(), 16, 16, 64, PixelOrder::BGRA, bytes};
        d.source = {0, 0, 16, 16};
        d.destination = d.shape = {ox - 20, oy - 16, ox + 84, oy + 64};
        d.motion_blur = MotionBlur{{ox - 10, oy - 8, ox + 74, oy + 56}, 0.75f};  // zooming in
        EXPECT_TRUE(c.draw_picture(d));
    };
    auto big = Canvas::create(*context, 192, 144);
    ASSERT_TRUE(big);
    draw_on(**big, 64, 48);
    std::vector<std::byte> large(192 * 144 * 4);
    ASSERT_TRUE((*big)->read_bgra(large));
    draw_on(*canvas, 0, 0);
    read();
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 4; ++x) {
            int a = std::to_integer<int>(pixels[static_cast<std::size_t>(y) * 64 * 4 + x]);
            int b = std::to_integer<int>(large[static_cast<std::size_t>(y + 48) * 192 * 4 + 64 * 4 + x]);
            worst = std::max(worst, std::abs(a - b));
        }
    EXPECT_LE(worst, 2);
}

// Pictures of one size share a few textures: a picture drawn again after
// others took its texture is uploaded again, never drawn with their pixels.
TEST_F(CanvasTest, PictureDrawnAgainAfterOthersShowsItsOwnPixels)
{
    std::vector<Solid> pictures;
    for (int i = 0; i < 5; ++i) pictures.emplace_back(8, 8, Px{i * 50, 255 - i * 50, 100, 255});
    auto draw = [&](const Solid& s) {
        PictureDraw d;
        d.picture = s.picture;
        d.source = {0, 0, 8, 8};
        d.destination = d.shape = {0, 0, 64, 48};
        ASSERT_TRUE(canvas->draw_picture(d));
        read();
    };
    for (int round = 0; round < 2; ++round)
        for (int i : {0, 1, 2, 3, 4, 0, 2}) {
            SCOPED_TRACE(i);
            draw(pictures[i]);
            EXPECT_EQ(at(32, 24).b, i * 50);
            EXPECT_EQ(at(32, 24).g, 255 - i * 50);
        }
}

// Mipmap levels are made as far as a draw needs them: a later, smaller
// draw of the same picture must get the rest, and shrinking a fine pattern
// must average it.
TEST_F(CanvasTest, ShrunkPictureAveragesWhateverWasDrawnBefore)
{
    auto bytes = std::make_shared<std::vector<std::byte>>(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::byte v = std::byte((x / 4 + y / 4) % 2 ? 255 : 0);  // blocks of 4 x 4
            std::byte px[4] = {v, v, v, std::byte(255)};
            std::memcpy(bytes->data() + (y * 64 + x) * 4, px, 4);
        }
    auto draw = [&](std::shared_ptr<const void> owner, RectF box) {
        PictureDraw d;
        d.picture = {bytes->data(), bytes->size(), 64, 64, 256, PixelOrder::BGRA, owner};
        d.source = {0, 0, 64, 64};
        d.destination = d.shape = box;
        ASSERT_TRUE(canvas->draw_picture(d));
    };
    const RectF small{8.25f, 8.25f, 16.25f, 16.25f};  // an eighth of the size: blocks average to grey
    std::shared_ptr<const void> first = std::shared_ptr<const void>(bytes, bytes.get());
    canvas->clear({0, 0, 0, 255});
    draw(first, {0, 0, 58, 48});  // slightly shrunk: one level made
    draw(first, small);
    read();
    auto after_larger = pixels;
    canvas->clear({0, 0, 0, 255});
    draw(std::shared_ptr<const void>(bytes, bytes.get()), {0, 0, 58, 48});
    canvas->clear({0, 0, 0, 255});
    std::shared_ptr<const void> fresh = std::shared_ptr<const void>(bytes, bytes.get());
    draw(fresh, small);
    read();
    for (int y = 10; y < 14; ++y)
        for (int x = 10; x < 14; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(at(x, y).g, 128, 8);
            std::size_t i = (static_cast<std::size_t>(y) * 64 + x) * 4 + 1;
            EXPECT_EQ(after_larger[i], pixels[i]);
        }

    // Another picture taking over a released texture leaves the levels of
    // this one alone.
    auto plain = [&](const Picture& p) {
        PictureDraw d;
        d.picture = p;
        d.source = {0, 0, 16, 16};
        d.destination = d.shape = {40, 30, 56, 46};
        ASSERT_TRUE(canvas->draw_picture(d));
    };
    {
        Solid gone(16, 16, {10, 20, 30, 255});
        plain(gone.picture);
    }
    draw(fresh, small);
    Solid other(16, 16, {40, 50, 60, 255});
    plain(other.picture);
    canvas->clear({0, 0, 0, 255});
    draw(fresh, small);
    read();
    for (int y = 10; y < 14; ++y)
        for (int x = 10; x < 14; ++x) EXPECT_NEAR(at(x, y).g, 128, 8) << x << "," << y;
}

// A large shape is drawn in parts (its inside and the band along its edge);
// at half opacity a pixel drawn twice would come out brighter and a pixel
// missed would stay background, so the whole flat middle must be one value.
// The levels of a shrunk picture are made only around the part drawn: a
// part drawn after others of the same pixels (more shrunk, or elsewhere in
// the picture) must come out as on a canvas that drew nothing before.
TEST_F(CanvasTest, ShrunkPartOfAPictureIsTheSameWhateverWasDrawnOfItBefore)
{
    constexpr std::uint32_t PW = 256, PH = 128;
    auto bytes = std::make_shared<std::vector<std::byte>>(PW * PH * 4);
    for (std::uint32_t i = 0; i < PW * PH; ++i) {
        std::uint32_t x = i % PW, y = i / PW;
        std::byte px[4] = {std::byte((x * 37) ^ (y * 11)), std::byte(x * y), std::byte((x + 3 * y) * 5), std::byte(255)};
        std::memcpy(bytes->data() + i * 4, px, 4);
    }
    Picture picture{bytes->data(), bytes->size(), PW, PH, PW * 4, PixelOrder::BGRA, bytes};
    auto draw = [&](Canvas& c, RectF source, RectF destination) {
        PictureDraw d;
        d.picture = picture;
        d.source = source;
        d.destination = d.shape = destination;
        d.corner_radius = 4;
        return c.draw_picture(d);
    };
    const RectF part{150, 10, 250, 110};  // a square near the right edge
    const RectF box{8, 8, 40, 40};        // a third of its size
    struct Case {
        const char* name;
        RectF source, destination;  // drawn before
    } cases[] = {
        {"the whole picture, as shrunk", {0, 0, 256, 128}, {0, 0, 64, 32}},
        {"another part", {0, 0, 100, 100}, {0, 0, 33, 33}},
        {"the same part, less shrunk", part, {0, 0, 60, 60}},
        {"the same part, more shrunk", part, {0, 0, 10, 10}},
    };
    auto fresh = Canvas::create(*context, 64, 48);
    ASSERT_TRUE(fresh);
    (*fresh)->clear({0, 0, 0, 255});
    ASSERT_TRUE(draw(**fresh, part, box));
    std::vector<std::byte> expected(64 * 48 * 4);
    ASSERT_TRUE((*fresh)->read_bgra(expected));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Canvas::create(*context, 64, 48);
        ASSERT_TRUE(c);
        (*c)->clear({0, 0, 0, 255});
        ASSERT_TRUE(draw(**c, k.source, k.destination));
        (*c)->clear({0, 0, 0, 255});
        ASSERT_TRUE(draw(**c, part, box));
        std::vector<std::byte> got(64 * 48 * 4);
        ASSERT_TRUE((*c)->read_bgra(got));
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(CanvasTest, ShapeDrawnInPartsHasNoSeams)
{
    Solid orange(8, 8, {50, 100, 200, 255});
    for (bool moving : {false, true}) {
        SCOPED_TRACE(moving);
        canvas->clear({0, 0, 0, 255});
        PictureDraw d;
        d.picture = orange.picture;
        d.source = {0, 0, 8, 8};
        d.destination = d.shape = {3.3f, 2.6f, 60.7f, 45.2f};
        d.corner_radius = 6;
        d.opacity = 0.5f;
        // A move of nothing takes the moving road (layer, two blur passes)
        // and keeps the picture flat.
        if (moving) d.motion_blur = MotionBlur{d.destination, 0.75f};
        auto drawn = canvas->draw_picture(d);
        ASSERT_TRUE(drawn) << drawn.error().message();
        read();
        Px want = at(32, 24);
        EXPECT_NEAR(want.r, 100, 2);
        // Away from the picture's own edge (its outer half texel fades out):
        // the band along the shape's edge is 7 px wide, so this crosses both
        // parts on every side.
        for (int y = 7; y <= 41; ++y)
            for (int x = 9; x <= 55; ++x) {
                bool corner = (x < 10 || x > 53) && (y < 9 || y > 38);
                if (corner) continue;
                Px p = at(x, y);
                ASSERT_TRUE(p.r == want.r && p.g == want.g && p.b == want.b) << x << "," << y << ": " << p.r;
            }
    }
}

// Intermediate textures are kept and reused for drawings of other sizes: a
// moving drawing after a larger one must not see what the larger one left
// in them.
TEST_F(CanvasTest, ReusedIntermediatesLeaveNothingBehind)
{
    Solid red(8, 8, {0, 0, 255, 255});
    Solid blue(8, 8, {255, 0, 0, 255});
    auto small = [&](Canvas& c) {
        c.clear({0, 0, 0, 255});
        PictureDraw d;
        d.picture = blue.picture;
        d.source = {0, 0, 8, 8};
        d.destination = d.shape = {20, 14, 40, 30};
        d.motion_blur = MotionBlur{{14, 10, 34, 26}, 0.75f};
        d.drop_shadow = DropShadow{0, 4, 3, {0, 0, 0, 200}};
        EXPECT_TRUE(c.draw_picture(d));
    };
    canvas->clear({0, 0, 0, 255});
    PictureDraw big;
    big.picture = red.picture;
    big.source = {0, 0, 8, 8};
    big.destination = big.shape = {-30, -20, 94, 68};
    big.motion_blur = MotionBlur{{-10, -8, 74, 56}, 0.75f};
    big.drop_shadow = DropShadow{0, 4, 3, {0, 0, 0, 200}};
    ASSERT_TRUE(canvas->draw_picture(big));
    small(*canvas);
    read();
    auto after_big = pixels;

    auto fresh = Canvas::create(*context, 64, 48);
    ASSERT_TRUE(fresh);
    small(**fresh);
    ASSERT_TRUE((*fresh)->read_bgra(pixels));
    EXPECT_TRUE(after_big == pixels);
    int red_seen = 0;
    for (std::size_t i = 2; i < after_big.size(); i += 4) red_seen = std::max(red_seen, std::to_integer<int>(after_big[i]));
    EXPECT_EQ(red_seen, 0);
}

TEST_F(CanvasTest, MotionBlurSmearsBehindTheMovement)
{
    canvas->clear({0, 0, 0, 255});
    Solid white(4, 4, {255, 255, 255, 255});
    PictureDraw d;
    d.picture = white.picture;
    d.source = {0, 0, 4, 4};
    d.destination = d.shape = {32, 8, 48, 40};
    d.motion_blur = MotionBlur{{16, 8, 32, 40}, 0.75f};  // moved 16 px to the right
    ASSERT_TRUE(canvas->draw_picture(d));
    read();
    // Samples run from p + 16 back to p + 4.6 along the movement: close
    // behind the box every sample lands in it (the box's own edge fades over
    // its first pixel), further back fewer do.
    EXPECT_GE(at(28, 24).r, 245);
    EXPECT_NEAR(at(20, 24).r, 255 * 7 / 20, 8);
    EXPECT_EQ(at(10, 24).r, 0);   // beyond the previous box nothing
    EXPECT_LT(at(46, 24).r, 10);  // no sample of the leading edge stays inside
}

// The motion blur against the twenty samples computed here on the CPU, for
// a zooming and a sliding drawing: in the middle of a zoom the motion is
// short (blurred at full size), towards the edges and in the slide it is
// long (blurred at half size and enlarged, but for the bands along the
// drawing's edges). A smooth picture with detail of a few pixels; the
// drawing is the picture one pixel a pixel, square.
TEST_F(CanvasTest, MotionBlurMatchesTheTwentySamples)
{
    constexpr int W = 192, H = 144;
    auto big = Canvas::create(*context, W, H);
    ASSERT_TRUE(big);
    constexpr int PW = 128, PH = 96;
    auto bytes = std::make_shared<std::vector<std::byte>>(PW * PH * 4);
    auto value = [](int x, int y, int channel) {
        double v = 128 + 90 * std::sin(x / (3.0 + channel) + channel) * std::cos(y / (4.0 + channel));
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) {
            for (int c = 0; c < 3; ++c) (*bytes)[(y * PW + x) * 4 + c] = std::byte(value(x, y, c));
            (*bytes)[(y * PW + x) * 4 + 3] = std::byte{255};
        }
    const RectF box{32, 24, 32 + PW, 24 + PH};
    struct Case {
        const char* name;
        RectF previous;
    } cases[] = {
        {"zooming in", {44, 33, 44 + PW * 0.82f, 33 + PH * 0.82f}},
        {"sliding", {18, 30, 18 + PW, 30 + PH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (*big)->clear({0, 0, 0, 255});
        PictureDraw d;
        d.picture = {bytes->data(), bytes->size(), PW, PH, PW * 4, PixelOrder::BGRA, bytes};
        d.source = {0, 0, PW, PH};
        d.destination = d.shape = box;
        d.motion_blur = MotionBlur{c.previous, 0.75f};
        ASSERT_TRUE((*big)->draw_picture(d));
        std::vector<std::byte> drawn(W * H * 4);
        ASSERT_TRUE((*big)->read_bgra(drawn));

        // The drawing's channel at a canvas point, bilinear, transparent
        // (and black) outside the box.
        auto texel = [&](int x, int y, int ch) -> double {
            if (x < 0 || y < 0 || x >= PW || y >= PH) return 0;
            return ch == 3 ? 255.0 : value(x, y, ch);
        };
        auto sample = [&](double px, double py, int ch) {
            double u = px - box.left - 0.5, v = py - box.top - 0.5;
            int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
            double fx = u - x0, fy = v - y0;
            return (texel(x0, y0, ch) * (1 - fx) + texel(x0 + 1, y0, ch) * fx) * (1 - fy) +
                   (texel(x0, y0 + 1, ch) * (1 - fx) + texel(x0 + 1, y0 + 1, ch) * fx) * fy;
        };
        double worst = 0, total = 0;
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double px = x + 0.5, py = y + 0.5;
                double qx = (px - box.left) / box.width() * c.previous.width() + c.previous.left;
                double qy = (py - box.top) / box.height() * c.previous.height() + c.previous.top;
                double mx = px - qx, my = py - qy;
                for (int ch = 0; ch < 4; ++ch) {
                    double sum = 0;
                    for (int i = 0; i < 20; ++i) {
                        double k = 1.0 - 0.75 * i / 20.0;
                        sum += sample(px + mx * k, py + my * k, ch);
                    }
                    double blurred = sum / 20.0;
                    // over opaque black: the premultiplied colour itself, alpha 255
                    double want = ch == 3 ? 255.0 : blurred;
                    double got = std::to_integer<int>(drawn[(static_cast<std::size_t>(y) * W + x) * 4 + ch]);
                    worst = std::max(worst, std::fabs(got - want));
                    total += std::fabs(got - want);
                    ++count;
                }
            }
        // Blurred at full size the two differ by at most about 8 (the two
        // passes take the motion each at its own point); the half size adds
        // the softening of detail finer than two pixels across the motion.
        double mean = total / count;
        EXPECT_LE(worst, 20.0);
        EXPECT_LE(mean, 1.0);
    }
}

TEST_F(CanvasTest, RotationTurnsClockwiseAboutThePivot)
{
    canvas->clear({0, 0, 0, 255});
    Solid white(4, 4, {255, 255, 255, 255});
    PictureDraw d;
    d.picture = white.picture;
    d.source = {0, 0, 4, 4};
    d.destination = d.shape = {20, 10, 60, 14};  // a thin bar to the right of the pivot
    d.rotation_degrees = 90;
    d.pivot_x = 20;
    d.pivot_y = 10;
    ASSERT_TRUE(canvas->draw_picture(d));
    read();
    EXPECT_GT(at(18, 30).r, 200);  // now hangs down from the pivot
    EXPECT_EQ(at(40, 12).r, 0);
}

TEST_F(CanvasTest, RefusedPictures)
{
    Solid ok(4, 4, {0, 0, 0, 255});
    struct Case {
        const char* name;
        Picture p;
    } cases[] = {
        {"no pixels", Picture{nullptr, 0, 4, 4, 16, PixelOrder::BGRA, {}}},
        {"zero width", Picture{ok.picture.data, ok.picture.size, 0, 4, 16, PixelOrder::BGRA, ok.bytes}},
        {"short rows", Picture{ok.picture.data, ok.picture.size, 4, 4, 12, PixelOrder::BGRA, ok.bytes}},
        {"odd row bytes", Picture{ok.picture.data, ok.picture.size, 3, 4, 13, PixelOrder::BGRA, ok.bytes}},
        {"short data", Picture{ok.picture.data, 60, 4, 4, 16, PixelOrder::BGRA, ok.bytes}},
        {"too large for its data", Picture{ok.picture.data, ok.picture.size, 4, 0x40000000, 16, PixelOrder::BGRA, ok.bytes}},
    };
    for (const auto& c : cases) {
        PictureDraw d;
        d.picture = c.p;
        d.source = {0, 0, 4, 4};
        d.destination = d.shape = {0, 0, 10, 10};
        auto r = canvas->draw_picture(d);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), "Unable to create image from data") << c.name;
    }
}
