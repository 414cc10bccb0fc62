#pragma once

// Writing samples into a media file: H.264 video and AAC or 32-bit float PCM
// audio, in the container the file name selects (".mp4", ".wav", ...).
//
// Contract:
//  1. One thread feeds one encoder, one call at a time; nothing is threaded or
//     locked inside. Every call blocks its caller until FFmpeg is done with it.
//  2. Samples are shared and only read. The encoder holds a sample until it is
//     encoded or dropped; samples sent before every enabled stream has one wait
//     in memory (nothing is written before that, not even the header).
//  3. Every sample of a stream carries the timescale of that stream's first
//     sample; a sample with another timescale is refused.
//  4. Video times are made strictly increasing: a repeat is moved one tick
//     (1/120 s) forward once, further repeats are dropped until time moves on.
//     Audio is never dropped; a repeat is moved forward.
//  5. `finish` flushes the codecs and writes the trailer; without it the file
//     has no trailer. A failed call leaves the encoder where it was.
//  6. Fragmented output is written out on request: `flush` closes the open
//     fragment, so that everything sent before it reads back from the file
//     even if the process dies right after. `unflushed_since` tells since when
//     sent samples wait for that; the caller decides how often to flush.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>

namespace dravel_encode {

enum class EncoderQuality : std::uint8_t { Low, Medium, High };
enum class AudioCodec : std::uint8_t { Aac, Wav };
enum class VideoCodec : std::uint8_t { H264 };

std::string_view to_string(AudioCodec codec);  // "Aac", "Wav"
std::string_view to_string(VideoCodec codec);  // "H264"
// Bit rates in bit/s: Low 5 M / 50 k, Medium 15 M / 100 k, High 30 M / 180 k.
std::int64_t video_bit_rate(EncoderQuality quality);
std::int64_t audio_bit_rate(EncoderQuality quality);

struct EncoderOptions {
    std::filesystem::path path;
    bool video = false;
    // MP4 written as fragments (a recording cut off mid-way stays readable).
    bool fragmented = false;
    EncoderQuality quality = EncoderQuality::High;
    std::optional<AudioCodec> audio;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    virtual dravel_error::Result<void> send_video_sample(dravel_sample::VideoSampleHandle sample) = 0;
    virtual dravel_error::Result<void> send_audio_sample(dravel_sample::AudioSampleHandle sample) = 0;
    virtual dravel_error::Result<void> finish() = 0;

    // Writes into the file what the samples sent so far have become and closes
    // the open fragment. The newest video frame, whose successor is unknown,
    // lasts from its time until the flush, but no longer than the frame
    // before it; a later frame that would start inside it starts at its end.
    // Does nothing without a
    // fragmented output, before the header is written, after `finish`, or when
    // nothing is waiting. A file with video and audio streams may keep a few
    // packets back for interleaving.
    virtual dravel_error::Result<void> flush() { return {}; }
    // When the oldest sample not yet written out by a flush was sent; none when
    // everything is out or nothing can be written yet.
    virtual std::optional<std::chrono::steady_clock::time_point> unflushed_since() const { return std::nullopt; }
};

// Opens the output file. Fails with "At least one of audio or video must be
// enabled" (nothing created) or FFmpeg's error when no container fits the name
// or the file cannot be opened.
dravel_error::Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options);

// Opens FFmpeg's libraries now. The executables open them on their first call,
// which would otherwise fall on the first encoder of a recording, after Start.
void load_libraries();

} // namespace dravel_encode
