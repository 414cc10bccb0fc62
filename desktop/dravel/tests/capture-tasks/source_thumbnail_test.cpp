// The source thumbnail task on a private X server: a half-size RGB PNG of a
// display or window, and its refusals.

#include <gtest/gtest.h>

#include <cstdlib>

#include <png.h>

#include <dravel_capture/camera.hpp>
#include <dravel_test_display/servers.hpp>

#include "tasks/source_thumbnail.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace dravel::tasks::source_thumbnail;
using dravel::tasks::SourceThumbnailTaskArgs;

namespace {

struct Decoded {
    png_uint_32 width = 0, height = 0;
    int color_type = -1;
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& data)
{
    Decoded out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return out;
    out.width = image.width;
    out.height = image.height;
    out.color_type = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 6 : (image.format & PNG_FORMAT_FLAG_COLOR) ? 2 : 0;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) out.rgb.clear();
    return out;
}

struct ThumbnailScreen : ::testing::Test {
    dravel_test::XServer x{dravel_test::XServerOptions{1366, 768, 24}};
    dravel_test::ScopedEnvironment env{x.environment()};
    ::Display* d = nullptr;
    ThumbnailScreen()
    {
        XInitThreads();
        d = XOpenDisplay(nullptr);
    }
    ~ThumbnailScreen() override
    {
        if (d) XCloseDisplay(d);
    }
    std::string output_id()
    {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        std::string id = res && res->noutput ? std::to_string(res->outputs[0]) : "";
        if (res) XRRFreeScreenResources(res);
        return id;
    }
};

} // namespace

TEST_F(ThumbnailScreen, AHalfSizeRgbPngOfTheDisplayAndOfAWindow)
{
    ASSERT_TRUE(d);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, 0x336699);
    XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 1366, 768);
    XFreeGC(d, gc);
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 300, 101, 61, 0, 0, 0xFF0000);
    XStoreName(d, w, "Thumbnail me");
    XMapWindow(d, w);
    XSync(d, False);

    auto display = compute(SourceThumbnailTaskArgs{output_id()});
    ASSERT_TRUE(display) << dravel_task::task::error_text(display.error());
    auto png = decode(display->data);
    EXPECT_EQ(png.width, 683u);  // 1366 / 2
    EXPECT_EQ(png.height, 384u);
    EXPECT_EQ(png.color_type, 2);  // RGB, no alpha
    ASSERT_FALSE(png.rgb.empty());
    EXPECT_EQ(png.rgb[0], 0x33);
    EXPECT_EQ(png.rgb[1], 0x66);
    EXPECT_EQ(png.rgb[2], 0x99);

    auto window = compute(SourceThumbnailTaskArgs{std::to_string(w)});
    ASSERT_TRUE(window) << dravel_task::task::error_text(window.error());
    png = decode(window->data);
    EXPECT_EQ(png.width, 50u);
    EXPECT_EQ(png.height, 30u);
    ASSERT_FALSE(png.rgb.empty());
    EXPECT_EQ(png.rgb[0], 0xFF);
    EXPECT_EQ(png.rgb[2], 0x00);
}

TEST_F(ThumbnailScreen, UnknownSourcesAndCamerasAreRefused)
{
    auto missing = compute(SourceThumbnailTaskArgs{"no such source"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(dravel_task::task::error_text(missing.error()), "other Source not found");
    ::setenv(dravel_capture::kSyntheticCameraEnv, "1", 1);
    auto camera = compute(SourceThumbnailTaskArgs{dravel_capture::kSyntheticCameraId});
    ::unsetenv(dravel_capture::kSyntheticCameraEnv);
    ASSERT_FALSE(camera);
    EXPECT_EQ(dravel_task::task::error_text(camera.error()), "other Source is not a NativeScreenSource");
    // One affinity for every source: one worker, one at a time.
    EXPECT_EQ(SourceThumbnailTask::affinity({"a"}), SourceThumbnailTask::affinity({"b"}));
    EXPECT_EQ(SourceThumbnailTask::max_concurrency, 1u);
}
