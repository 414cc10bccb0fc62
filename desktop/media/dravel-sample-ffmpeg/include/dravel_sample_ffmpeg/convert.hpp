#pragma once

// Wrapping samples in FFmpeg frames, and the checks that turn FFmpeg audio
// frames back into samples. The wrapped frame owns no buffers: its data
// pointers point into the sample, which must outlive the frame.

#include <cstdint>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_sample_ffmpeg/ffmpeg.hpp>

namespace dravel_sample_ffmpeg {

AVPixelFormat pixel_format(dravel_sample::VideoSampleFormat format);
// The sample format that has this FFmpeg pixel format, if any.
std::optional<dravel_sample::VideoSampleFormat> sample_format(AVPixelFormat format);
// "BGRA", "RGBA", "NV12", "YUV420P": the name in FFmpeg's constant.
std::string pixel_format_name(AVPixelFormat format);

FramePtr video_sample_to_frame(const dravel_sample::VideoSample& sample);
FramePtr audio_sample_to_frame(const dravel_sample::AudioSample& sample);

// FFmpeg's default layout for a channel count.
AVChannelLayout default_channel_layout(int channels);

// Success for packed 32-bit float, else "Unsupported format".
dravel_error::Result<void> check_sample_format(AVSampleFormat format);
// 1 Mono, 2 Stereo, more Custom; none "Unsupported channel layout: <count>".
dravel_error::Result<dravel_sample::AudioSampleChannelLayout> channel_layout_from_count(const AVChannelLayout& layout);

} // namespace dravel_sample_ffmpeg
