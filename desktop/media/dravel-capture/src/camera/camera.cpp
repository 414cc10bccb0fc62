#include <dravel_capture/camera.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <pthread.h>

#include <dravel_capture/samples.hpp>
#include <dravel_log/log.hpp>

#include "camera/device.hpp"

namespace dravel_capture {

namespace {
constexpr const char* kSourceTarget = "dravel_capture::capture::camera::source";
constexpr const char* kTarget = "dravel_capture::capture::camera::session";
using dravel_error::Error;
using dravel_error::Result;
using dravel_sample::VideoSampleFormat;

std::string float_text(float v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool synthetic_enabled()
{
    const char* v = std::getenv(kSyntheticCameraEnv);
    return v && std::string_view(v) == "1";
}
} // namespace

std::optional<VideoSampleFormat> CameraConfiguration::format() const
{
    if (fourcc == kFourccNV12) return VideoSampleFormat::NV12;
    if (fourcc == kFourccBGRA || fourcc == kFourccBGRX) return VideoSampleFormat::BGRA;
    return std::nullopt;
}

std::string CameraConfiguration::text() const
{
    std::string format_text;
    if (auto f = format()) {
        format_text = std::string(dravel_sample::debug_text(*f));
    } else {
        for (int i = 0; i < 4; ++i) {
            const char c = char((fourcc >> (8 * i)) & 0xFF);
            format_text += (c >= 32 && c < 127) ? c : '?';
        }
    }
    return std::to_string(width) + "x" + std::to_string(height) + "@" + float_text(framerate) + " " + format_text;
}

std::vector<SupportedSourceConfiguration> NativeCameraSource::supported_configurations() const
{
    std::vector<SupportedSourceConfiguration> out;
    for (const auto& c : configurations_) {
        if (c.width < 720 || c.height < 720 || c.framerate < 24 || c.framerate <= 0) continue;
        const SupportedSourceConfiguration s{c.width, c.height, c.framerate};
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

Result<std::vector<CaptureSourceHandle>> list_camera_sources() { return list_camera_sources_in("/dev"); }

Result<std::vector<CaptureSourceHandle>> list_camera_sources_in(const std::string& dev_dir)
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dev_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0) continue;
        int n = 0;
        const auto r = std::from_chars(name.data() + 5, name.data() + name.size(), n);
        if (r.ec != std::errc() || r.ptr != name.data() + name.size()) continue;
        nodes.emplace_back(n, entry.path().string());
    }
    // A missing device folder is a machine without cameras, not a failure.
    std::sort(nodes.begin(), nodes.end());
    std::vector<CaptureSourceHandle> out;
    for (const auto& [n, path] : nodes) {
        auto probed = detail::probe_v4l2_device(path);
        if (!probed) {
            DRAVEL_ERROR(kSourceTarget, "Failed to create camera source: {}", probed.error().detailed());
            continue;
        }
        if (*probed) out.push_back(std::make_shared<NativeCameraSource>(std::move(**probed)));
    }
    if (synthetic_enabled()) out.push_back(std::make_shared<NativeCameraSource>(detail::synthetic_camera_source()));
    return out;
}

Result<NativeCameraSource> native_camera_source(const CaptureSourceHandle& source)
{
    const auto* native = dynamic_cast<const NativeCameraSource*>(source.get());
    if (!native) return dravel_error::fail("Failed to downcast source to NativeCameraSource");
    return *native;
}

Result<CameraConfiguration> rank_configurations(const std::vector<CameraConfiguration>& candidates,
                                                std::optional<std::pair<std::int32_t, std::int32_t>> resolution,
                                                std::optional<float> framerate)
{
    if (candidates.empty()) return dravel_error::fail("No configurations available");
    const float tw = resolution ? float(resolution->first) : 1920.0f;
    const float th = resolution ? float(resolution->second) : 1080.0f;
    const float tr = framerate ? *framerate : 30.0f;
    auto score = [&](const CameraConfiguration& c) {
        const float size = std::fabs(float(c.width) - tw) + std::fabs(float(c.height) - th);
        return size + 10.0f * std::fabs(c.framerate - tr);
    };
    std::size_t best = 0;
    float best_score = score(candidates[0]);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const float s = score(candidates[i]);
        // Total order: a NaN score sorts last; ties keep the first listed.
        if ((std::isnan(best_score) && !std::isnan(s)) || s < best_score) {
            best = i;
            best_score = s;
        }
    }
    return candidates[best];
}

bool is_compatible(const CameraConfiguration& configuration, const std::vector<VideoSampleFormat>& preferred)
{
    const auto f = configuration.format();
    return f && std::find(preferred.begin(), preferred.end(), *f) != preferred.end();
}

Result<ChosenCameraConfiguration> choose_camera_configuration(
    const std::vector<CameraConfiguration>& native, const std::vector<VideoSampleFormat>& preferred,
    std::optional<std::pair<std::int32_t, std::int32_t>> resolution, std::optional<float> framerate)
{
    std::vector<CameraConfiguration> compatible;
    for (const auto& c : native)
        if (is_compatible(c, preferred)) compatible.push_back(c);
    if (!compatible.empty()) {
        auto best = rank_configurations(compatible, resolution, framerate);
        if (!best) return dravel_error::fail(best.error());
        return ChosenCameraConfiguration{*best, *best->format()};
    }
    for (auto format : preferred) {
        if (format == VideoSampleFormat::RGBA) continue;
        std::vector<CameraConfiguration> convertible;
        for (const auto& c : native)
            if (detail::can_convert(c.fourcc, format)) convertible.push_back(c);
        auto best = rank_configurations(convertible, resolution, framerate);
        if (!best) {
            DRAVEL_WARN(kTarget, "Failed to create media type for format: {}", best.error().display());
            continue;
        }
        return ChosenCameraConfiguration{*best, format};
    }
    return dravel_error::fail("No compatible format found");
}

namespace detail {

struct CameraShared {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool stop = false;
    bool ended = false;
};

} // namespace detail

namespace {

class CameraThread {
public:
    CameraThread(std::shared_ptr<detail::CameraShared> shared, std::unique_ptr<detail::CameraDevice> device,
                 ChosenCameraConfiguration chosen, CaptureSourceHandle source, SampleSender samples,
                 ErrorSender errors, dravel_shared_pool::ProducerPool pool)
        : shared_(std::move(shared)), device_(std::move(device)), chosen_(chosen), source_(std::move(source)),
          samples_(std::move(samples)), errors_(std::move(errors)), pool_(std::move(pool))
    {
    }

    void run()
    {
        auto r = capture_frames();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->ended = true;
        }
        device_.reset();
        if (!r)
            report_capture_failure(kTarget, "Failed to run camera capture: ", r.error(), errors_, source_,
                                   "Failed to send error packet: ");
    }

private:
    bool stopping()
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->stop;
    }

    Result<void> capture_frames()
    {
        {
            std::unique_lock lock(shared_->mutex);
            shared_->cv.wait(lock, [&] { return shared_->started || shared_->stop; });
            if (!shared_->started) {
                DRAVEL_DEBUG(kTarget, "Capture session closed");
                return {};
            }
        }
        if (auto r = device_->start(); !r) return dravel_error::fail(r.error());
        for (;;) {
            if (stopping()) {
                DRAVEL_DEBUG(kTarget, "Capture session closed");
                return {};
            }
            // A bounded wait, so a stop is noticed while the camera is quiet.
            auto frame = device_->read(std::chrono::milliseconds(200));
            if (!frame) return dravel_error::fail(Error(frame.error().detailed()).context("Failed to read frame"));
            if (!*frame) continue;
            const auto& f = **frame;
            const std::uint64_t size = detail::converted_size(chosen_.output, f.width, f.height);
            auto buffer = pool_.allocate(size);
            if (!buffer)
                return dravel_error::fail(
                    buffer.error().context("Failed to allocate shared buffer").context("Failed to read frame"));
            if (auto c = detail::convert_frame(f, chosen_.output, buffer->as_mut_slice()); !c)
                return dravel_error::fail(Error(c.error().detailed()).context("Failed to read frame"));
            device_->release_frame();
            auto sample = std::make_shared<const CameraVideoSample>(
                std::move(*buffer), f.time, f.width, f.height, detail::converted_stride(chosen_.output, f.width),
                chosen_.output);
            CaptureSamplePacket packet{CaptureSample(std::in_place_index<0>, std::move(sample)), source_};
            // Nobody listens any more: the session is over.
            if (!samples_.send(std::move(packet))) return {};
        }
    }

    std::shared_ptr<detail::CameraShared> shared_;
    std::unique_ptr<detail::CameraDevice> device_;
    ChosenCameraConfiguration chosen_;
    CaptureSourceHandle source_;
    SampleSender samples_;
    ErrorSender errors_;
    dravel_shared_pool::ProducerPool pool_;
};

} // namespace

Result<CameraCapture> CameraCapture::create(const CameraSpec& spec, std::vector<VideoSampleFormat> preferred,
                                            SampleSender sample_sender, ErrorSender error_sender,
                                            dravel_shared_pool::ProducerPool pool)
{
    auto native = native_camera_source(spec.source);
    if (!native) return dravel_error::fail(native.error());
    const std::string context = "Failed to create camera from source: " + native->name();
    const char* configure = "Failed to configure format for camera. This may be due to the camera not supporting the "
                            "requested format";
    DRAVEL_INFO(kTarget, "Available (native) camera configurations:");
    for (const auto& c : native->configurations()) DRAVEL_INFO(kTarget, "- {}", c.text());
    auto chosen = choose_camera_configuration(native->configurations(), preferred, spec.resolution, spec.framerate);
    if (!chosen) return dravel_error::fail(chosen.error().context(configure).context(context));
    auto device = detail::open_camera_device(*native, chosen->device);
    if (!device)
        return dravel_error::fail(
            device.error()
                .context("Failed to set current media type for source reader. This may be due to the camera not "
                         "supporting the requested format")
                .context(configure)
                .context(context));
    DRAVEL_INFO(kTarget, "Selected camera configuration: {}", chosen->device.text());

    CameraCapture capture;
    capture.shared_ = std::make_shared<detail::CameraShared>();
    capture.chosen_ = *chosen;
    auto worker = std::make_shared<CameraThread>(capture.shared_, std::move(*device), *chosen, spec.source,
                                                 std::move(sample_sender), std::move(error_sender), std::move(pool));
    const std::string name = ("camera-capture-" + native->name()).substr(0, 15);
    try {
        capture.thread_ = std::thread([worker, name] {
            pthread_setname_np(pthread_self(), name.c_str());
            worker->run();
        });
    } catch (const std::system_error& e) {
        return dravel_error::fail(Error::from_error_code(e.code(), "Failed to spawn the camera capture thread"));
    }
    return capture;
}

CameraCapture::CameraCapture(CameraCapture&&) noexcept = default;

CameraCapture& CameraCapture::operator=(CameraCapture&& other) noexcept
{
    if (this != &other) {
        this->~CameraCapture();
        new (this) CameraCapture(std::move(other));
    }
    return *this;
}

CameraCapture::~CameraCapture()
{
    if (shared_) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stop = true;
        }
        shared_->cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

Result<void> CameraCapture::start()
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended || shared_->stop) return dravel_error::fail("Failed to send start signal");
        shared_->started = true;
    }
    shared_->cv.notify_all();
    return {};
}

Result<void> CameraCapture::stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->cv.notify_all();
    return {};
}

const ChosenCameraConfiguration& CameraCapture::configuration() const { return chosen_; }

} // namespace dravel_capture
