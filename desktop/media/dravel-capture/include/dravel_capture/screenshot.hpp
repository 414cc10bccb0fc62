#pragma once

// Still images of displays and windows, read from the X server without
// starting a capture (the source thumbnails use them).

#include <map>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>

#include <dravel_capture/source.hpp>

namespace dravel_capture::screenshot {

// Nothing to prepare on X11: coordinates are always physical pixels.
dravel_error::Result<void> init();

// One image per source id (packed BGRA rows, time {0, 1}), each dimension
// divided by `scale` (truncated; nearest neighbour). Fails as a whole only
// when a source is not a display or window ("Source is not a
// NativeScreenSource"); a source that cannot be read is logged and left out.
dravel_error::Result<std::map<std::string, dravel_sample::VideoSampleHandle>> take_screenshot(
    const std::vector<CaptureSourceHandle>& sources, float scale);

// The nearest-neighbour scaling of packed 4-byte pixels by a positive
// divisor: the destination pixel (x, y) is the source pixel (trunc(x * scale),
// trunc(y * scale)).
std::vector<std::byte> scale_down(const std::vector<std::byte>& pixels, std::uint32_t width, std::uint32_t height,
                                  float scale, std::uint32_t& out_width, std::uint32_t& out_height);

} // namespace dravel_capture::screenshot
