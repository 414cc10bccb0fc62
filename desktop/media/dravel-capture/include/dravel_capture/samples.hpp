#pragma once

// The samples the capture component makes. Screen and camera frames and
// microphone blocks keep their bytes in a buffer of the capture manager's
// shared-memory pool, so their packets cross to other processes by
// reference; screenshots own their pixels.

#include <cstdint>
#include <memory>
#include <vector>

#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_capture {

using dravel_sample::AudioSampleHandle;
using dravel_sample::Time;
using dravel_sample::VideoSampleFormat;
using dravel_sample::VideoSampleHandle;

// One frame in one pooled buffer: `height` rows of `stride` bytes (BGRA or
// RGBA), or for NV12 the luma rows followed by the interleaved chroma rows,
// both `stride` bytes wide. The buffer goes back to its pool with the last
// reference to the sample.
class PooledVideoSample final : public dravel_sample::VideoSample {
public:
    PooledVideoSample(dravel_shared_pool::SharedBuffer buffer, Time time, std::uint32_t width,
                      std::uint32_t height, std::uint32_t stride, VideoSampleFormat format)
        : buffer_(std::move(buffer)), time_(time), width_(width), height_(height), stride_(stride),
          format_(format)
    {
    }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    std::uint32_t stride() const { return stride_; }
    VideoSampleFormat format() const { return format_; }
    const dravel_shared_pool::SharedBuffer& buffer() const { return buffer_; }

    // NV12: the luma plane (stride x height bytes) and the rest of the buffer;
    // otherwise one plane over the whole buffer.
    dravel_sample::VideoSamplePlanes data_planes() const override;
    // Always present: NV12 {0, stride*height} and {stride*height, stride*height/2};
    // otherwise {0, buffer size}; every plane `stride` bytes per row.
    std::optional<dravel_sample::VideoSampleShared> data_shared() const override;

private:
    dravel_shared_pool::SharedBuffer buffer_;
    Time time_;
    std::uint32_t width_, height_, stride_;
    VideoSampleFormat format_;
};

using ScreenVideoSample = PooledVideoSample;
using CameraVideoSample = PooledVideoSample;

// A screenshot: packed BGRA rows (width x 4 bytes each), time {0, 1}, no
// shared form.
class ScreenshotImageSample final : public dravel_sample::VideoSample {
public:
    ScreenshotImageSample(std::vector<std::byte> pixels, std::uint32_t width, std::uint32_t height)
        : pixels_(std::move(pixels)), width_(width), height_(height)
    {
    }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return Time{0, 1}; }
    dravel_sample::VideoSamplePlanes data_planes() const override;
    std::optional<dravel_sample::VideoSampleShared> data_shared() const override { return std::nullopt; }
    const std::vector<std::byte>& pixels() const { return pixels_; }

private:
    std::vector<std::byte> pixels_;
    std::uint32_t width_, height_;
};

// One block of interleaved 32-bit float microphone audio in a pooled buffer.
class MicrophoneAudioSample final : public dravel_sample::AudioSample {
public:
    MicrophoneAudioSample(dravel_shared_pool::SharedBuffer buffer, Time time, std::uint64_t samples,
                          std::uint32_t channels, std::uint32_t sample_rate)
        : buffer_(std::move(buffer)), time_(time), samples_(samples), channels_(channels),
          sample_rate_(sample_rate)
    {
    }
    std::uint32_t sample_rate() const override { return sample_rate_; }
    // Mono for one channel, Stereo for two (microphones offer nothing else).
    dravel_sample::AudioSampleChannelLayout channel_layout() const override;
    Time time() const override { return time_; }
    std::uint64_t samples() const override { return samples_; }
    // The buffer read as floats (byte size / 4, remainder dropped).
    std::span<const float> data_contents() const override;
    std::optional<dravel_sample::SharedBufferRef> data_shared_ref() const override { return buffer_.shared_ref(); }

private:
    dravel_shared_pool::SharedBuffer buffer_;
    Time time_;
    std::uint64_t samples_;
    std::uint32_t channels_;
    std::uint32_t sample_rate_;
};

} // namespace dravel_capture
