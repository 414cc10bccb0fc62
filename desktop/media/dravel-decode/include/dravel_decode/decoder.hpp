#pragma once

// Reading a media file as samples.
//
//   auto decoder = dravel_decode::create_decoder({.path = file});
//   while (true) {
//       auto s = (*decoder)->next_sample();          // one sample per call
//       if (!s) { ... }                              // the decoder stays usable
//       if (std::holds_alternative<dravel_decode::End>(*s)) break;
//   }
//
// Contract:
//  1. A decoder is used by one thread at a time; it may move between threads.
//     It has no threads of its own: every call blocks its caller.
//  2. `next_sample` yields at most one sample per call, in the order the codecs
//     produce them (each stream in presentation order, the streams interleaved
//     as their packets arrive). After both streams ended it answers `End` until
//     the next seek.
//  3. Samples handed out are immutable, shared, and own their pixels or values;
//     they stay valid after the decoder is gone.
//  4. After a seek to t, the first video frame and the first audio block start
//     at or after t: frames before it are decoded and dropped unconverted.
//  5. An error leaves the decoder usable: the failing packet or frame is
//     released and the caller may read again or seek.
//
// Video comes out as RGBA scaled by 1/`scale`; audio as packed 32-bit float at
// the requested rate and layout. Streams other than the chosen video and audio
// stream (data, subtitles, a second audio track) are passed over.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_decode {

using dravel_sample::AudioSampleChannelLayout;
using dravel_sample::AudioSampleHandle;
using dravel_sample::VideoSampleFormat;
using dravel_sample::VideoSampleHandle;

struct VideoDecoderOptions {
    // What the caller accepts; this decoder produces RGBA and requires it listed.
    std::vector<VideoSampleFormat> output_formats{VideoSampleFormat::NV12, VideoSampleFormat::BGRA,
                                                  VideoSampleFormat::RGBA};
    // Divisor of the frame size: the output is width / scale by height / scale.
    float scale = 1.0f;
    // Decoding threads; 0 gives one per core. A caller that wants one frame
    // soon (a thumbnail) takes 1: starting threads and filling their pipeline
    // costs more than it saves.
    std::uint32_t threads = 0;
};

struct AudioDecoderOptions {
    AudioSampleChannelLayout channel_layout = AudioSampleChannelLayout::mono();
    std::uint32_t sample_rate = 44100;
    // Off: a block starting within one sample of the previous block's end is
    // given exactly that end, so blocks join without gaps. On: computed starts kept.
    bool raw_timestamps = false;
};

struct DecoderOptions {
    std::filesystem::path path;
    VideoDecoderOptions video;
    AudioDecoderOptions audio;
    // Audio alone: the video stream is neither opened nor decoded (its
    // packets are passed over like any other stream's), `video` is ignored
    // and `has_video()` is false.
    bool audio_only = false;
    // When present, every video frame is copied into a pooled shared buffer.
    std::optional<dravel_shared_pool::ProducerPool> shared_pool;
};

struct End {};
using DecodedSample = std::variant<VideoSampleHandle, AudioSampleHandle, End>;

class Decoder {
public:
    virtual ~Decoder() = default;
    // Seconds; a negative time is taken as 0 (with a warning).
    virtual dravel_error::Result<void> seek(double time) = 0;
    virtual dravel_error::Result<DecodedSample> next_sample() = 0;
    // The container's duration in seconds, 0 when it reports none.
    virtual double duration() const = 0;
    virtual bool has_video() const = 0;
    virtual bool has_audio() const = 0;
    virtual void log_diagnostics() const = 0;
};

// Opens the file and its best video and audio streams (the audio stream
// alone with `audio_only`). Fails with "Input file does not exist", FFmpeg's
// errors, or the unsupported-format error when a video stream is to be
// decoded and RGBA is not among the accepted formats.
dravel_error::Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options);

} // namespace dravel_decode
