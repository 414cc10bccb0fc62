#include <dravel_capture/samples.hpp>

namespace dravel_capture {

using dravel_sample::VideoSamplePacketSharedDataPlane;
using dravel_sample::VideoSamplePlane;
using dravel_sample::VideoSamplePlanes;

VideoSamplePlanes PooledVideoSample::data_planes() const
{
    VideoSamplePlanes out;
    out.format = format_;
    const auto bytes = buffer_.as_slice();
    if (format_ == VideoSampleFormat::NV12) {
        const std::size_t luma = std::min<std::size_t>(std::size_t(stride_) * height_, bytes.size());
        out.planes.push_back(VideoSamplePlane{bytes.subspan(0, luma), stride_});
        out.planes.push_back(VideoSamplePlane{bytes.subspan(luma), stride_});
    } else {
        out.planes.push_back(VideoSamplePlane{bytes, stride_});
    }
    return out;
}

std::optional<dravel_sample::VideoSampleShared> PooledVideoSample::data_shared() const
{
    dravel_sample::VideoSampleShared out;
    out.shared_ref = buffer_.shared_ref();
    out.format = format_;
    if (format_ == VideoSampleFormat::NV12) {
        const auto luma = std::uint32_t(std::uint64_t(stride_) * height_);
        out.planes.push_back(VideoSamplePacketSharedDataPlane{0, luma, stride_});
        out.planes.push_back(VideoSamplePacketSharedDataPlane{luma, luma / 2, stride_});
    } else {
        out.planes.push_back(
            VideoSamplePacketSharedDataPlane{0, std::uint32_t(buffer_.as_slice().size()), stride_});
    }
    return out;
}

VideoSamplePlanes ScreenshotImageSample::data_planes() const
{
    VideoSamplePlanes out;
    out.format = VideoSampleFormat::BGRA;
    out.planes.push_back(VideoSamplePlane{std::span<const std::byte>(pixels_), width_ * 4});
    return out;
}

dravel_sample::AudioSampleChannelLayout MicrophoneAudioSample::channel_layout() const
{
    if (channels_ == 1) return dravel_sample::AudioSampleChannelLayout::mono();
    if (channels_ == 2) return dravel_sample::AudioSampleChannelLayout::stereo();
    return dravel_sample::AudioSampleChannelLayout::custom(channels_);
}

std::span<const float> MicrophoneAudioSample::data_contents() const
{
    const auto bytes = buffer_.as_slice();
    return {reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)};
}

} // namespace dravel_capture
