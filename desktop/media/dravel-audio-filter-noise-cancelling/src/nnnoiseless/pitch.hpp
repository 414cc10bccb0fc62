#pragma once

// Pitch period search of the fast denoiser over its 1728-sample history: a
// whitened half-rate copy, a coarse quarter-rate search, a fine half-rate
// search around the two best candidates, and a check for period multiples
// with hysteresis towards the previous period. Periods in samples at 48 kHz.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kPitchMinPeriod = 60;
inline constexpr std::size_t kPitchMaxPeriod = 768;
inline constexpr std::size_t kPitchFrameSize = 960;
inline constexpr std::size_t kPitchBufferSize = kPitchMaxPeriod + kPitchFrameSize;

// out[i] = sum_{j < length} x[j] * y[i + j] for i < lags.
void cross_correlate(const float* x, const float* y, float* out, std::size_t length, std::size_t lags);

class PitchAnalyzer {
public:
    // Runs the search on the whole buffer (oldest sample first); returns a
    // period from 60 to 767 and remembers it with its gain.
    std::size_t find_period(std::span<const float, kPitchBufferSize> buffer);

    std::size_t last_period() const { return last_period_; }
    float last_gain() const { return last_gain_; }
    // For tests of the hysteresis.
    void set_history(std::size_t period, float gain)
    {
        last_period_ = period;
        last_gain_ = gain;
    }

private:
    std::array<float, kPitchBufferSize / 2> downsampled_{};
    std::array<float, kPitchMaxPeriod + 1> scratch_{};
    std::array<float, kPitchFrameSize / 4> decimated_frame_{};
    std::array<float, (kPitchMaxPeriod - 3 * kPitchMinPeriod) / 2> correlation_{};
    std::size_t last_period_ = 0;
    float last_gain_ = 0.0f;
};

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
