#pragma once

// Range re-encoding: writes a new media file from what lies after a start
// offset in one audio input and one video input (each optional), each input's
// offset becoming time 0. Blocks its caller until the file is complete: run it
// on a thread meant for blocking work.

#include <filesystem>
#include <optional>

#include <dravel_async/broadcast.hpp>
#include <dravel_error/error.hpp>

namespace dravel_muxer {

struct MuxerInput {
    std::filesystem::path path;
    double start_offset = 0.0;  // seconds, not negative
};

struct MuxerOptions {
    // ".mp4" gives MP4 (H.264, with AAC when there is audio); ".wav" float PCM.
    std::filesystem::path output_path;
    std::optional<MuxerInput> audio_input;
    std::optional<MuxerInput> video_input;
    // Fractions 0..1, about twice a second. When every receiver is gone the
    // muxing stops with an error at its next report.
    std::optional<dravel_async::BroadcastSender<float>> progress;
};

// On failure after the encoder was created the output stays incomplete.
dravel_error::Result<void> mux(MuxerOptions options);

} // namespace dravel_muxer
