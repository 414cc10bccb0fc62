#pragma once

#include <array>
#include <span>

#include "nnnoiseless/analysis.hpp"
#include "nnnoiseless/model.hpp"

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

// The per-stream fast denoiser: 480 samples (16-bit scale) in, 480 out,
// lagging by exactly one frame. Never reset; allocate it on the heap (it
// holds several kilobytes of state) and keep it for the stream.
class RnnDenoiser {
public:
    explicit RnnDenoiser(DenoiseModel model);

    // Writes output[0..480) and returns the frame's voice probability (0 for a
    // silent frame). Input must hold exactly 480 samples.
    float process_frame(std::span<float> output, std::span<const float> input);

    // Restores harmonics from the pitch-delayed spectrum, then brings each
    // band's energy back to its value before.
    void pitch_filter(std::span<const float, kBandCount> gains);

    const FrameAnalyzer& analyzer() const { return analyzer_; }
    FrameAnalyzer& analyzer() { return analyzer_; }
    const DenoiseNetworkState& network() const { return network_; }
    std::span<const float, kBandCount> previous_gains() const { return previous_gains_; }

private:
    DenoiseNetworkState network_;
    FrameAnalyzer analyzer_;
    std::array<float, kBandCount> previous_gains_{};
    std::array<float, kBinCount> bin_gains_{};
};

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
