#pragma once

// Cameras: V4L2 video capture devices (/dev/video*), plus a synthetic camera
// listed only when DRAVEL_SYNTHETIC_CAMERA=1, which makes moving NV12 frames
// and then takes the same road as a device's frames. A capture runs on a
// thread of its own ("camera-capture-" + name), reads frames (waiting on the
// device, never spinning), converts YUYV and MJPEG to the chosen format and
// publishes pooled samples on the normal-priority queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

#include <dravel_capture/packets.hpp>
#include <dravel_capture/source.hpp>

namespace dravel_capture {

// The environment variable that turns the synthetic camera on ("1").
inline constexpr const char* kSyntheticCameraEnv = "DRAVEL_SYNTHETIC_CAMERA";
inline constexpr const char* kSyntheticCameraId = "dravel-synthetic-camera";

constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kFourccNV12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t kFourccYUYV = fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kFourccMJPG = fourcc('M', 'J', 'P', 'G');
// 32-bit pixels with bytes blue, green, red, (alpha or padding) in memory.
inline constexpr std::uint32_t kFourccBGRA = fourcc('A', 'R', '2', '4');
inline constexpr std::uint32_t kFourccBGRX = fourcc('X', 'R', '2', '4');

// One way of running a camera: a device pixel format, a size and a rate.
struct CameraConfiguration {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float framerate = 0;

    // The sample format this device format is delivered in without
    // conversion: NV12 for NV12, BGRA for AR24/XR24; none otherwise.
    std::optional<dravel_sample::VideoSampleFormat> format() const;
    // "1280x720@30 NV12", or the fourcc text ("1920x1080@29.97 MJPG").
    std::string text() const;
    friend bool operator==(const CameraConfiguration&, const CameraConfiguration&) = default;
};

class NativeCameraSource final : public CaptureSource {
public:
    NativeCameraSource(std::string id, std::string name, std::string device_path,
                       std::vector<CameraConfiguration> configurations, bool synthetic)
        : id_(std::move(id)), name_(std::move(name)), device_path_(std::move(device_path)),
          configurations_(std::move(configurations)), synthetic_(synthetic)
    {
    }
    const std::string& id() const override { return id_; }
    const std::string& name() const override { return name_; }
    SourceKind kind() const override { return SourceKind::camera(); }
    // The native configurations of at least 720 x 720 pixels and 24 frames
    // per second, each size and rate once, in the order found.
    std::vector<SupportedSourceConfiguration> supported_configurations() const override;

    const std::string& device_path() const { return device_path_; }
    const std::vector<CameraConfiguration>& configurations() const { return configurations_; }
    bool synthetic() const { return synthetic_; }

private:
    std::string id_, name_, device_path_;
    std::vector<CameraConfiguration> configurations_;
    bool synthetic_;
};

// The capture devices of /dev (a device that cannot be read is skipped with
// an Error record), then the synthetic camera when it is turned on.
dravel_error::Result<std::vector<CaptureSourceHandle>> list_camera_sources();
// Same, over another device folder (tests).
dravel_error::Result<std::vector<CaptureSourceHandle>> list_camera_sources_in(const std::string& dev_dir);

dravel_error::Result<NativeCameraSource> native_camera_source(const CaptureSourceHandle& source);

// Lowest |dw| + |dh| + 10 |dfps| against the request (default 1920 x 1080 at
// 30), first listed on ties; "No configurations available" for none.
dravel_error::Result<CameraConfiguration> rank_configurations(
    const std::vector<CameraConfiguration>& candidates,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate);

bool is_compatible(const CameraConfiguration& configuration,
                   const std::vector<dravel_sample::VideoSampleFormat>& preferred);

// What a capture runs: the device configuration and the format its frames
// are delivered in (equal to the device's own unless converted).
struct ChosenCameraConfiguration {
    CameraConfiguration device;
    dravel_sample::VideoSampleFormat output = dravel_sample::VideoSampleFormat::NV12;
    friend bool operator==(const ChosenCameraConfiguration&, const ChosenCameraConfiguration&) = default;
};

// A compatible native configuration always wins (ranked among the compatible
// ones); otherwise the best native configuration that this component can
// convert (YUYV, MJPEG, NV12, BGRA) is converted to the first preferred
// format that is NV12 or BGRA. "No compatible format found" when neither works.
dravel_error::Result<ChosenCameraConfiguration> choose_camera_configuration(
    const std::vector<CameraConfiguration>& native, const std::vector<dravel_sample::VideoSampleFormat>& preferred,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate);

struct CameraSpec {
    CaptureSourceHandle source;
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution;
    std::optional<float> framerate;
};

namespace detail {
struct CameraShared;
}

class CameraCapture {
public:
    static dravel_error::Result<CameraCapture> create(const CameraSpec& spec,
                                                      std::vector<dravel_sample::VideoSampleFormat> preferred,
                                                      SampleSender sample_sender, ErrorSender error_sender,
                                                      dravel_shared_pool::ProducerPool pool);
    CameraCapture(CameraCapture&&) noexcept;
    CameraCapture& operator=(CameraCapture&&) noexcept;
    // Ends the thread (after the frame being read), also before any start.
    ~CameraCapture();

    // "Failed to send start signal" once the thread has ended.
    dravel_error::Result<void> start();
    // Ends the capture; never fails.
    dravel_error::Result<void> stop();

    const ChosenCameraConfiguration& configuration() const;

private:
    CameraCapture() = default;
    std::shared_ptr<detail::CameraShared> shared_;
    ChosenCameraConfiguration chosen_;
    std::thread thread_;
};

} // namespace dravel_capture
