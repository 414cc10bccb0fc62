#pragma once

// The DeepFilterNet signal front end: per-channel STFT state, ERB bands and
// features, band gains and the post filter.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <dravel_error/error.hpp>

#include "fft.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

using fft::Complex;

std::vector<std::size_t> erb_band_widths(std::size_t sr, std::size_t fft_size, std::size_t nb_erb,
                                         std::size_t min_nb_erb_freqs);

class SpectralState {
public:
    // Fails with "assertion failed: hop_size * 2 <= fft_size" when the hop
    // is more than half the frame, and when there are no ERB bands.
    static dravel_error::Result<SpectralState> create(std::size_t sr, std::size_t fft_size, std::size_t hop_size,
                                                     std::size_t nb_erb, std::size_t min_nb_erb_freqs);

    void init_erb_norm();
    void init_spectrum_norm(std::size_t nb_df);

    // hop_size samples in, freq_bins bins out.
    void analysis(std::span<const float> input, std::span<Complex> spectrum);
    // freq_bins bins in (used as working space), hop_size samples out.
    void synthesis(std::span<Complex> spectrum, std::span<float> output);
    void erb_features(std::span<const Complex> spectrum, float alpha, std::span<float> out);
    dravel_error::Result<void> spec_features(std::span<const Complex> spectrum, float alpha, std::span<Complex> out);

    const std::vector<std::size_t>& erb_widths() const { return erb_widths_; }
    const std::vector<float>& erb_norm_state() const { return erb_norm_state_; }
    const std::vector<float>& spectrum_norm_state() const { return spectrum_norm_state_; }
    const std::vector<float>& window() const { return window_; }
    std::size_t freq_bins() const { return freq_bins_; }
    std::size_t hop_size() const { return hop_size_; }
    std::size_t fft_size() const { return fft_size_; }

private:
    SpectralState() = default;

    std::vector<float> window_;
    std::vector<std::size_t> erb_widths_;
    std::vector<float> analysis_memory_;
    std::vector<float> synthesis_memory_;
    std::shared_ptr<const fft::RealFft> fft_;
    fft::AlignedBuffer<float> frame_;
    fft::AlignedBuffer<Complex> bins_;
    std::vector<float> erb_norm_state_;
    std::vector<float> spectrum_norm_state_;
    std::size_t sr_ = 0;
    std::size_t hop_size_ = 0;
    std::size_t fft_size_ = 0;
    std::size_t freq_bins_ = 0;
    float window_norm_ = 0.0f;
};

void apply_band_gains(std::span<Complex> spectrum, std::span<const float> gains, std::span<const std::size_t> widths);
void apply_post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta);

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
