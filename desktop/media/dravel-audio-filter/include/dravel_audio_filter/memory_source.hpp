#pragma once

#include <algorithm>
#include <vector>

#include <dravel_audio_filter/source.hpp>

namespace dravel_audio_filter {

// Serves interleaved samples held in memory, in blocks of at most
// `block_frames` frames. For tests, benchmarks and tools.
class MemorySource final : public AudioSource {
public:
    MemorySource(std::vector<float> samples, std::size_t channels, std::size_t block_frames = 1024)
        : samples_(std::move(samples)), channels_(channels), block_frames_(block_frames)
    {
    }

    dravel_error::Result<void> seek(std::int64_t target) override
    {
        if (target < 0) return dravel_error::fail("Cannot seek before the start");
        next_ = static_cast<std::size_t>(target);
        return {};
    }

    ReadResult read(std::size_t channels, std::span<float> destination) override
    {
        if (channels != channels_) return dravel_error::fail("Channel count mismatch");
        const std::size_t total = samples_.size() / channels_;
        if (next_ >= total) return AudioRead::end_of_stream();
        const std::size_t n = std::min({block_frames_, total - next_, destination.size() / channels_});
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_ * channels_), n * channels_,
                    destination.begin());
        const auto at = static_cast<std::int64_t>(next_);
        next_ += n;
        return AudioRead::data(at, n);
    }

private:
    std::vector<float> samples_;
    std::size_t channels_;
    std::size_t block_frames_;
    std::size_t next_ = 0;
};

} // namespace dravel_audio_filter
