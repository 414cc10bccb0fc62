#pragma once

// Where camera frames come from: a V4L2 device streaming through mmap
// buffers, or the synthetic camera. Both deliver raw frames that the capture
// thread converts and publishes the same way.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <dravel_capture/camera.hpp>
#include <dravel_error/error.hpp>
#include <dravel_time/time.hpp>

namespace dravel_capture::detail {

struct RawFrame {
    std::span<const std::byte> data;
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row of the first plane
    dravel_time::Time time;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    virtual dravel_error::Result<void> start() = 0;
    // The next frame, waiting at most `timeout` (nullopt when none came); the
    // frame stays valid until release_frame or the next read.
    virtual dravel_error::Result<std::optional<RawFrame>> read(std::chrono::milliseconds timeout) = 0;
    virtual void release_frame() = 0;
};

// Opens the device and sets its format and rate (not yet streaming).
dravel_error::Result<std::unique_ptr<CameraDevice>> open_camera_device(const NativeCameraSource& source,
                                                                       const CameraConfiguration& configuration);

// Listing of one V4L2 node: nullopt when it is no video capture device.
dravel_error::Result<std::optional<NativeCameraSource>> probe_v4l2_device(const std::string& path);

// The synthetic camera's listing.
NativeCameraSource synthetic_camera_source();

// Converts one raw frame into `out` (sized by converted_size) in `output`
// format with `out_stride` bytes per row.
std::uint32_t converted_stride(dravel_sample::VideoSampleFormat output, std::uint32_t width);
std::uint64_t converted_size(dravel_sample::VideoSampleFormat output, std::uint32_t width, std::uint32_t height);
bool can_convert(std::uint32_t fourcc, dravel_sample::VideoSampleFormat output);
dravel_error::Result<void> convert_frame(const RawFrame& frame, dravel_sample::VideoSampleFormat output,
                                         std::span<std::byte> out);

} // namespace dravel_capture::detail
