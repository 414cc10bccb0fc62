#include "dravel_sample_ffmpeg/convert.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace dravel_sample_ffmpeg {

using dravel_sample::AudioSampleChannelLayout;
using dravel_sample::VideoSampleFormat;

AVPixelFormat pixel_format(VideoSampleFormat format)
{
    switch (format) {
    case VideoSampleFormat::BGRA: return AV_PIX_FMT_BGRA;
    case VideoSampleFormat::RGBA: return AV_PIX_FMT_RGBA;
    case VideoSampleFormat::NV12: return AV_PIX_FMT_NV12;
    }
    return AV_PIX_FMT_NONE;
}

std::optional<VideoSampleFormat> sample_format(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: return VideoSampleFormat::BGRA;
    case AV_PIX_FMT_RGBA: return VideoSampleFormat::RGBA;
    case AV_PIX_FMT_NV12: return VideoSampleFormat::NV12;
    default: return std::nullopt;
    }
}

std::string pixel_format_name(AVPixelFormat format)
{
    const char* name = av_get_pix_fmt_name(format);
    std::string out = name ? name : "NONE";
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

FramePtr video_sample_to_frame(const dravel_sample::VideoSample& sample)
{
    auto frame = alloc_frame();
    const auto planes = sample.data().planes();
    for (std::size_t i = 0; i < planes.planes.size() && i < AV_NUM_DATA_POINTERS; ++i) {
        // FFmpeg reads through these pointers only; the frame never writes them.
        frame->data[i] = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(planes.planes[i].data.data()));
        frame->linesize[i] = static_cast<int>(planes.planes[i].bytes_per_row);
    }
    frame->width = static_cast<int>(sample.width());
    frame->height = static_cast<int>(sample.height());
    frame->format = pixel_format(planes.format);
    return frame;
}

AVChannelLayout default_channel_layout(int channels)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

FramePtr audio_sample_to_frame(const dravel_sample::AudioSample& sample)
{
    auto frame = alloc_frame();
    const auto values = sample.data().contents();
    const std::uint32_t channels = std::max<std::uint32_t>(1, sample.channel_layout().channels());
    frame->data[0] = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(values.data()));
    frame->extended_data = frame->data;
    // In bytes, as FFmpeg reads a line size.
    frame->linesize[0] = static_cast<int>(values.size() * sizeof(float));
    frame->nb_samples = static_cast<int>(values.size() / channels);
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = static_cast<int>(sample.sample_rate());
    frame->ch_layout = default_channel_layout(static_cast<int>(channels));
    return frame;
}

dravel_error::Result<void> check_sample_format(AVSampleFormat format)
{
    if (format != AV_SAMPLE_FMT_FLT) return dravel_error::fail("Unsupported format");
    return {};
}

dravel_error::Result<AudioSampleChannelLayout> channel_layout_from_count(const AVChannelLayout& layout)
{
    const int n = layout.nb_channels;
    if (n <= 0) return dravel_error::fail(fmt::format("Unsupported channel layout: {}", n));
    if (n == 1) return AudioSampleChannelLayout::mono();
    if (n == 2) return AudioSampleChannelLayout::stereo();
    return AudioSampleChannelLayout::custom(static_cast<std::uint32_t>(n));
}

} // namespace dravel_sample_ffmpeg
