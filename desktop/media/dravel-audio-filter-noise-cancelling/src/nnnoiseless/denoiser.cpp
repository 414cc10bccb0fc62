#include "nnnoiseless/denoiser.hpp"

#include <algorithm>
#include <cmath>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

RnnDenoiser::RnnDenoiser(DenoiseModel model) : network_(std::move(model)) {}

float RnnDenoiser::process_frame(std::span<float> output, std::span<const float> input)
{
    std::array<float, kBandCount> g{};
    float voice = 0.0f;
    analyzer_.push_input(input);
    const bool silent = analyzer_.analyze();
    if (!silent) {
        network_.compute(g, voice, analyzer_.features);
        pitch_filter(g);
        for (std::size_t i = 0; i < kBandCount; ++i) {
            // Gains fall by at most 0.6 per frame and rise freely.
            const float floor = 0.6f * previous_gains_[i];
            g[i] = std::isnan(g[i]) ? floor : std::max(g[i], floor);
            previous_gains_[i] = g[i];
        }
        interpolate_band_gains(bin_gains_, g);
        for (std::size_t k = 0; k < kBinCount; ++k) {
            analyzer_.x_spectrum[k].re *= bin_gains_[k];
            analyzer_.x_spectrum[k].im *= bin_gains_[k];
        }
    }
    analyzer_.synthesize(output);
    return voice;
}

void RnnDenoiser::pitch_filter(std::span<const float, kBandCount> g)
{
    auto& a = analyzer_;
    std::array<float, kBandCount> r{};
    for (std::size_t i = 0; i < kBandCount; ++i) {
        const float c = a.band_corr_xp[i];
        float ri;
        if (g[i] < c) {
            ri = 1.0f;
        } else {
            const float g2 = g[i] * g[i];
            ri = c * c * (1.0f - g2) / (g2 * (1.0f - c * c) + 0.001f);
        }
        ri = std::sqrt(std::min(1.0f, std::max(0.0f, ri)));
        r[i] = ri * std::sqrt(a.band_energy_x[i] / (a.band_energy_p[i] + 1e-8f));
    }
    interpolate_band_gains(bin_gains_, r);
    for (std::size_t k = 0; k < kBinCount; ++k) {
        a.x_spectrum[k].re += bin_gains_[k] * a.p_spectrum[k].re;
        a.x_spectrum[k].im += bin_gains_[k] * a.p_spectrum[k].im;
    }
    std::array<float, kBandCount> energy{};
    band_correlation(energy, a.x_spectrum.data(), a.x_spectrum.data());
    std::array<float, kBandCount> n{};
    for (std::size_t i = 0; i < kBandCount; ++i) n[i] = std::sqrt(a.band_energy_x[i] / (energy[i] + 1e-8f));
    interpolate_band_gains(bin_gains_, n);
    for (std::size_t k = 0; k < kBinCount; ++k) {
        a.x_spectrum[k].re *= bin_gains_[k];
        a.x_spectrum[k].im *= bin_gains_[k];
    }
}

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
