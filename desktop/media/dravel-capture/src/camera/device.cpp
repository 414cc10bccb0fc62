#include "camera/device.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dravel_capture::detail {

namespace {

using dravel_error::Error;
using dravel_error::Result;

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::vector<float> frame_rates(int fd, std::uint32_t pixfmt, std::uint32_t w, std::uint32_t h)
{
    std::vector<float> rates;
    v4l2_frmivalenum iv{};
    iv.pixel_format = pixfmt;
    iv.width = w;
    iv.height = h;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (iv.discrete.numerator) rates.push_back(float(iv.discrete.denominator) / float(iv.discrete.numerator));
        } else {
            // A range: its fastest and slowest rates.
            if (iv.stepwise.min.numerator)
                rates.push_back(float(iv.stepwise.min.denominator) / float(iv.stepwise.min.numerator));
            if (iv.stepwise.max.numerator)
                rates.push_back(float(iv.stepwise.max.denominator) / float(iv.stepwise.max.numerator));
            break;
        }
    }
    return rates;
}

// A stable name for the device when udev made one.
std::string stable_id(const std::string& path)
{
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (ec) return path;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/v4l/by-id", ec)) {
        std::error_code ec2;
        if (std::filesystem::canonical(entry.path(), ec2) == target && !ec2) return entry.path().string();
    }
    return path;
}

class V4l2Device final : public CameraDevice {
public:
    ~V4l2Device() override
    {
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(fd_.fd, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : buffers_)
            if (b.first != MAP_FAILED) ::munmap(b.first, b.second);
    }

    Result<void> open(const std::string& path, const CameraConfiguration& c)
    {
        fd_.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_.fd < 0) return dravel_error::fail(Error::from_errno(errno, "Failed to open " + path));
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = c.width;
        fmt.fmt.pix.height = c.height;
        fmt.fmt.pix.pixelformat = c.fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd_.fd, VIDIOC_S_FMT, &fmt) < 0)
            return dravel_error::fail(Error::from_errno(errno, "Failed to set the camera format"));
        if (fmt.fmt.pix.pixelformat != c.fourcc || fmt.fmt.pix.width != c.width || fmt.fmt.pix.height != c.height)
            return dravel_error::fail("The camera does not run the requested format");
        fourcc_ = c.fourcc;
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
        stride_ = fmt.fmt.pix.bytesperline ? fmt.fmt.pix.bytesperline : (c.fourcc == kFourccYUYV ? width_ * 2 : width_);
        if (c.framerate > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1000;
            parm.parm.capture.timeperframe.denominator = std::uint32_t(std::lround(c.framerate * 1000.0f));
            xioctl(fd_.fd, VIDIOC_S_PARM, &parm);  // a device without rate control keeps its own
        }
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0)
            return dravel_error::fail(Error::from_errno(errno, "Failed to get camera buffers"));
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_.fd, VIDIOC_QUERYBUF, &b) < 0)
                return dravel_error::fail(Error::from_errno(errno, "Failed to query a camera buffer"));
            void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.fd, b.m.offset);
            buffers_.emplace_back(p, b.length);
            if (p == MAP_FAILED) return dravel_error::fail(Error::from_errno(errno, "Failed to map a camera buffer"));
        }
        return {};
    }

    Result<void> start() override
    {
        for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_.fd, VIDIOC_QBUF, &b) < 0)
                return dravel_error::fail(Error::from_errno(errno, "Failed to queue a camera buffer"));
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.fd, VIDIOC_STREAMON, &type) < 0)
            return dravel_error::fail(Error::from_errno(errno, "Failed to start the camera stream"));
        streaming_ = true;
        return {};
    }

    Result<std::optional<RawFrame>> read(std::chrono::milliseconds timeout) override
    {
        release_frame();
        pollfd p{fd_.fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(timeout.count()));
        if (n < 0 && errno != EINTR) return dravel_error::fail(Error::from_errno(errno, "Failed to wait for a frame"));
        if (n <= 0) return std::optional<RawFrame>();
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return dravel_error::fail("The camera stopped delivering (unplugged?)");
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.fd, VIDIOC_DQBUF, &b) < 0) {
            if (errno == EAGAIN) return std::optional<RawFrame>();
            return dravel_error::fail(Error::from_errno(errno, "Failed to read a camera buffer"));
        }
        held_ = b.index;
        if (b.index >= buffers_.size() || b.bytesused > buffers_[b.index].second)
            return dravel_error::fail("The camera returned a buffer it does not have");
        // Monotonic buffer stamps share the one media clock; others are stamped now.
        dravel_time::Time time;
        if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
            (b.timestamp.tv_sec || b.timestamp.tv_usec)) {
            auto t = dravel_time::Time::from_nanos(__int128(b.timestamp.tv_sec) * 1'000'000'000 +
                                                   __int128(b.timestamp.tv_usec) * 1000);
            if (!t) return dravel_error::fail(t.error());
            time = *t;
        } else {
            auto t = dravel_time::Time::now();
            if (!t) return dravel_error::fail(t.error());
            time = *t;
        }
        RawFrame f;
        f.data = {static_cast<const std::byte*>(buffers_[b.index].first), b.bytesused};
        f.fourcc = fourcc_;
        f.width = width_;
        f.height = height_;
        f.stride = stride_;
        f.time = time;
        return std::optional<RawFrame>(f);
    }

    void release_frame() override
    {
        if (!held_) return;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = *held_;
        xioctl(fd_.fd, VIDIOC_QBUF, &b);
        held_.reset();
    }

private:
    Fd fd_;
    std::vector<std::pair<void*, std::size_t>> buffers_;
    std::optional<std::uint32_t> held_;
    bool streaming_ = false;
    std::uint32_t fourcc_ = 0, width_ = 0, height_ = 0, stride_ = 0;
};

// Moving NV12 frames at the configured rate: a grey gradient with a bright
// bar that crosses the picture once a second, and a tinted chroma plane.
class SyntheticDevice final : public CameraDevice {
public:
    explicit SyntheticDevice(const CameraConfiguration& c)
        : width_(c.width), height_(c.height), stride_((c.width + 1) & ~1u),
          interval_(std::chrono::nanoseconds(std::int64_t(1e9 / std::max(1.0f, c.framerate)))),
          frame_(std::size_t(stride_) * height_ + std::size_t(stride_) * ((height_ + 1) / 2))
    {
    }

    Result<void> start() override
    {
        next_ = std::chrono::steady_clock::now();
        return {};
    }

    Result<std::optional<RawFrame>> read(std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (next_ > deadline) {
            std::this_thread::sleep_until(deadline);
            return std::optional<RawFrame>();
        }
        std::this_thread::sleep_until(next_);
        next_ += interval_;
        if (next_ < std::chrono::steady_clock::now()) next_ = std::chrono::steady_clock::now() + interval_;
        auto time = dravel_time::Time::now();
        if (!time) return dravel_error::fail(time.error());
        paint(time->value);
        RawFrame f;
        f.data = frame_;
        f.fourcc = kFourccNV12;
        f.width = width_;
        f.height = height_;
        f.stride = stride_;
        f.time = *time;
        return std::optional<RawFrame>(f);
    }

    void release_frame() override {}

private:
    void paint(std::int64_t nanos)
    {
        auto* y = reinterpret_cast<std::uint8_t*>(frame_.data());
        const std::uint32_t bar = std::uint32_t((nanos / 1'000'000) % 1000 * width_ / 1000);
        for (std::uint32_t r = 0; r < height_; ++r) {
            auto* row = y + std::size_t(r) * stride_;
            for (std::uint32_t x = 0; x < width_; ++x)
                row[x] = (x >= bar && x < bar + width_ / 16 + 1) ? 235 : std::uint8_t(16 + (x + r) * 200 / (width_ + height_));
        }
        auto* uv = y + std::size_t(stride_) * height_;
        std::memset(uv, 128, std::size_t(stride_) * ((height_ + 1) / 2));
        for (std::uint32_t r = 0; r < (height_ + 1) / 2; ++r) uv[std::size_t(r) * stride_] = 90;
    }

    std::uint32_t width_, height_, stride_;
    std::chrono::nanoseconds interval_;
    std::chrono::steady_clock::time_point next_;
    std::vector<std::byte> frame_;
};

} // namespace

Result<std::unique_ptr<CameraDevice>> open_camera_device(const NativeCameraSource& source,
                                                         const CameraConfiguration& configuration)
{
    if (source.synthetic()) return std::unique_ptr<CameraDevice>(std::make_unique<SyntheticDevice>(configuration));
    auto device = std::make_unique<V4l2Device>();
    if (auto r = device->open(source.device_path(), configuration); !r) return dravel_error::fail(r.error());
    return std::unique_ptr<CameraDevice>(std::move(device));
}

Result<std::optional<NativeCameraSource>> probe_v4l2_device(const std::string& path)
{
    Fd fd;
    fd.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd.fd < 0) return dravel_error::fail(Error::from_errno(errno, "Failed to open " + path));
    v4l2_capability cap{};
    if (xioctl(fd.fd, VIDIOC_QUERYCAP, &cap) < 0)
        return dravel_error::fail(Error::from_errno(errno, "Failed to query " + path));
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return std::optional<NativeCameraSource>();
    std::vector<CameraConfiguration> configurations;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd.fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd.fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            std::uint32_t w = 0, h = 0;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                w = size.discrete.width;
                h = size.discrete.height;
            } else {
                w = size.stepwise.max_width;
                h = size.stepwise.max_height;
            }
            for (float rate : frame_rates(fd.fd, desc.pixelformat, w, h))
                if (rate > 0) configurations.push_back(CameraConfiguration{desc.pixelformat, w, h, rate});
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
    }
    const std::string card(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    return std::optional<NativeCameraSource>(
        NativeCameraSource(stable_id(path), card.empty() ? path : card, path, std::move(configurations), false));
}

NativeCameraSource synthetic_camera_source()
{
    return NativeCameraSource(kSyntheticCameraId, "Synthetic Camera", "",
                              {CameraConfiguration{kFourccNV12, 1280, 720, 30.0f},
                               CameraConfiguration{kFourccNV12, 1920, 1080, 30.0f},
                               CameraConfiguration{kFourccNV12, 640, 480, 30.0f}},
                              true);
}

} // namespace dravel_capture::detail
