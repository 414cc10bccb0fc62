#pragma once

#include <atomic>
#include <memory>

#include <dravel_audio_filter/source.hpp>

namespace dravel_audio_filter_volume {

// The last filter of a clip: scales every sample it passes on by one gain.
// Owns its source. The graph keeps a pointer to it to set the volume between
// reads; both happen on the graph's thread, never at the same time.
class VolumeFilter final : public dravel_audio_filter::AudioSource {
public:
    explicit VolumeFilter(std::unique_ptr<dravel_audio_filter::AudioSource> source);

    // gain = 10^(volume / 10): 0 gives 1.0, 10 gives 10.0, -10 gives 0.1.
    // Applies from the next read.
    void set_volume(float volume);
    float gain() const { return gain_; }

    dravel_error::Result<void> seek(std::int64_t target) override;
    // The source's read; on Data the written samples are scaled in place,
    // unless the gain is within 0.001 of unity.
    dravel_audio_filter::ReadResult read(std::size_t channels, std::span<float> destination) override;

private:
    std::unique_ptr<dravel_audio_filter::AudioSource> source_;
    float gain_ = 1.0f;
#ifndef NDEBUG
    // Set while a read runs: setting the volume then is a programming error.
    std::atomic<bool> reading_{false};
#endif
};

} // namespace dravel_audio_filter_volume
