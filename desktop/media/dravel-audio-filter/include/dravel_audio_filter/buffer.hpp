#pragma once

#include <array>
#include <memory>

#include <dravel_audio_filter/source.hpp>

namespace dravel_audio_filter {

// Lets a filter take exactly the number of frames it needs per step (480 for
// a denoiser hop, 1,024 when passing audio through) from a source that
// delivers blocks of its own size. Owns its source. Reads allocate nothing.
class FilterBuffer {
public:
    static constexpr std::size_t kBlockSamples = 4096;

    explicit FilterBuffer(std::unique_ptr<AudioSource> source);

    // Exactly `frames` frames of `channels` channels into `destination`,
    // fewer only when the source ends; End once it has. Source errors pass
    // through unchanged (frames copied before one are not reported). Frames
    // from blocks that do not follow each other are delivered all the same,
    // with a warning.
    ReadResult read(std::size_t frames, std::size_t channels, std::span<float> destination);

    // Forwards to the source; on success drops the held block and forgets
    // the end. On failure keeps both.
    dravel_error::Result<void> seek(std::int64_t target);

    AudioSource& source() { return *source_; }

private:
    std::unique_ptr<AudioSource> source_;
    std::array<float, kBlockSamples> block_{};
    std::int64_t block_position_ = 0;
    std::size_t block_frames_ = 0;
    std::size_t consumed_ = 0;
    bool has_block_ = false;
    bool ended_ = false;
};

} // namespace dravel_audio_filter
