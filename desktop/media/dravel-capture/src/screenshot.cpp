#include <dravel_capture/screenshot.hpp>

#include <cmath>
#include <cstring>
#include <limits>

#include <dravel_capture/samples.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_log/log.hpp>

#include "x11/x11.hpp"

#include <X11/Xutil.h>

namespace dravel_capture::screenshot {

namespace {
constexpr const char* kTarget = "dravel_capture::screenshot";

std::uint32_t divided(std::uint32_t size, float scale)
{
    const float v = float(size) / scale;
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(v);
}

dravel_error::Result<dravel_sample::VideoSampleHandle> capture(::Display* d, const NativeScreenSource& source,
                                                               float scale)
{
    ::Drawable drawable = DefaultRootWindow(d);
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    x11::ErrorTrap trap(d);
    if (const auto* disp = std::get_if<NativeScreenSource::Display>(&source.record())) {
        x = disp->x;
        y = disp->y;
        width = disp->width;
        height = disp->height;
    } else {
        drawable = ::Window(std::get<NativeScreenSource::Window>(source.record()).window);
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, drawable, &attrs) || trap.sync() != 0)
            return dravel_error::fail("Failed to get window dimensions: the window is gone");
        width = unsigned(attrs.width);
        height = unsigned(attrs.height);
    }
    XImage* image = XGetImage(d, drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (const int e = trap.sync(); e != 0 || !image) {
        if (image) XDestroyImage(image);
        return dravel_error::fail("Failed to copy window contents: " + x11::error_text(d, e ? e : BadDrawable));
    }
    if (image->bits_per_pixel != 32) {
        XDestroyImage(image);
        return dravel_error::fail("Failed to get bitmap data: unsupported pixel layout");
    }
    std::vector<std::byte> pixels(std::size_t(width) * height * 4);
    for (unsigned row = 0; row < height; ++row)
        std::memcpy(pixels.data() + std::size_t(row) * width * 4,
                    image->data + std::size_t(row) * std::size_t(image->bytes_per_line), std::size_t(width) * 4);
    XDestroyImage(image);
    if (scale == 1.0f) return std::make_shared<const ScreenshotImageSample>(std::move(pixels), width, height);
    std::uint32_t w = 0, h = 0;
    auto scaled = scale_down(pixels, width, height, scale, w, h);
    return std::make_shared<const ScreenshotImageSample>(std::move(scaled), w, h);
}
} // namespace

dravel_error::Result<void> init() { return {}; }

std::vector<std::byte> scale_down(const std::vector<std::byte>& pixels, std::uint32_t width, std::uint32_t height,
                                  float scale, std::uint32_t& out_width, std::uint32_t& out_height)
{
    out_width = divided(width, scale);
    out_height = divided(height, scale);
    std::vector<std::byte> out(std::size_t(out_width) * out_height * 4);
    for (std::uint32_t y = 0; y < out_height; ++y) {
        const auto sy = std::min<std::uint64_t>(height - 1, std::uint64_t(float(y) * scale));
        for (std::uint32_t x = 0; x < out_width; ++x) {
            const auto sx = std::min<std::uint64_t>(width - 1, std::uint64_t(float(x) * scale));
            std::memcpy(out.data() + (std::size_t(y) * out_width + x) * 4, pixels.data() + (sy * width + sx) * 4, 4);
        }
    }
    return out;
}

dravel_error::Result<std::map<std::string, dravel_sample::VideoSampleHandle>> take_screenshot(
    const std::vector<CaptureSourceHandle>& sources, float scale)
{
    std::vector<NativeScreenSource> targets;
    for (const auto& s : sources) {
        const auto* native = dynamic_cast<const NativeScreenSource*>(s.get());
        if (!native) return dravel_error::fail("Source is not a NativeScreenSource");
        targets.push_back(*native);
    }
    std::map<std::string, dravel_sample::VideoSampleHandle> out;
    if (targets.empty()) return out;
    auto display = x11::open_display();
    if (!display) return dravel_error::fail(display.error());
    for (const auto& t : targets) {
        auto image = capture(display->get(), t, scale);
        if (!image) {
            DRAVEL_ERROR(kTarget, "Failed to take screenshot for source '{}': {}", t.id(), image.error().display());
            continue;
        }
        out[t.id()] = std::move(*image);
    }
    return out;
}

} // namespace dravel_capture::screenshot
