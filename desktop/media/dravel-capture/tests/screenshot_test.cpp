// Screenshots of displays and windows at full and half size.

#include <gtest/gtest.h>

#include <dravel_capture/camera.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_capture/screenshot.hpp>

#include "camera/device.hpp"
#include "support.hpp"

using namespace dravel_capture;

namespace {
std::uint32_t pixel(const dravel_sample::VideoSample& s, std::uint32_t x, std::uint32_t y)
{
    const auto plane = s.data_planes().planes.at(0);
    std::uint32_t v = 0;
    std::memcpy(&v, plane.data.data() + std::size_t(y) * plane.bytes_per_row + x * 4, 4);
    return v & 0xFFFFFF;
}
} // namespace

TEST(Screenshot, HalfSizeImagesOfADisplayAndAWindow)
{
    capture_test::TestDisplay d;
    d.fill(d.root(), 0, 0, 640, 480, 0x000000);
    d.fill(d.root(), 2, 2, 2, 2, 0x00AA00);
    const ::Window w = d.window(101, 51, 31, 21, 0x0000FF, "Shot");
    auto all = list_screen_sources();
    ASSERT_TRUE(all);
    CaptureSourceHandle display = all->at(0), window;
    for (const auto& s : *all)
        if (s->id() == std::to_string(w)) window = s;
    ASSERT_TRUE(window);
    ASSERT_TRUE(screenshot::init());
    auto shots = screenshot::take_screenshot({display, window, display}, 2.0f);
    ASSERT_TRUE(shots) << shots.error().display();
    ASSERT_EQ(shots->size(), 2u);
    const auto& full = *shots->at(display->id());
    EXPECT_EQ(full.width(), 320u);
    EXPECT_EQ(full.height(), 240u);
    EXPECT_EQ(full.time(), (dravel_time::Time{0, 1}));
    EXPECT_EQ(pixel(full, 1, 1), 0x00AA00u);  // source pixel (2, 2)
    EXPECT_EQ(pixel(full, 2, 2), 0u);
    EXPECT_FALSE(full.data_shared());
    const auto& win = *shots->at(window->id());
    EXPECT_EQ(win.width(), 15u);  // 31 / 2, truncated
    EXPECT_EQ(win.height(), 10u);
    EXPECT_EQ(pixel(win, 3, 3), 0x0000FFu);

    auto same = screenshot::take_screenshot({display}, 1.0f);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->at(display->id())->width(), 640u);

    // A closed window is left out; the other sources still come.
    d.destroy(w);
    shots = screenshot::take_screenshot({window, display}, 2.0f);
    ASSERT_TRUE(shots);
    EXPECT_EQ(shots->count(window->id()), 0u);
    EXPECT_EQ(shots->count(display->id()), 1u);

    auto camera = std::make_shared<NativeCameraSource>(detail::synthetic_camera_source());
    auto refused = screenshot::take_screenshot({display, camera}, 2.0f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Source is not a NativeScreenSource");
    EXPECT_TRUE(screenshot::take_screenshot({}, 2.0f)->empty());
}

TEST(Screenshot, ScaleDownDropsTheRemainder)
{
    std::vector<std::byte> pixels(1921 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = std::byte(i / 4 % 251);
    std::uint32_t w = 0, h = 0;
    auto out = screenshot::scale_down(pixels, 1921, 3, 2.0f, w, h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(out.size(), 960u * 4);
    EXPECT_EQ(out[4 * 7], pixels[4 * 14]);
}
