#include "deepfilternet/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

namespace {
float hypot(const Complex& c) { return std::hypot(c.re, c.im); }
} // namespace

std::vector<std::size_t> erb_band_widths(std::size_t sr, std::size_t fft_size, std::size_t nb_erb,
                                         std::size_t min_nb_erb_freqs)
{
    const float scale = 24.7f * 9.265f;
    auto freq2erb = [&](float f) { return 9.265f * std::log1p(f / scale); };
    auto erb2freq = [&](float e) { return (std::exp(e / 9.265f) - 1.0f) * scale; };
    const float low = freq2erb(0.0f);
    const float high = freq2erb(static_cast<float>(sr / 2));
    const float step = (high - low) / static_cast<float>(nb_erb);
    const float bin_width = static_cast<float>(sr) / static_cast<float>(fft_size);
    std::vector<std::size_t> widths(nb_erb, 0);
    std::int64_t prev = 0, over = 0;
    for (std::size_t i = 1; i <= nb_erb; ++i) {
        const float f = erb2freq(low + static_cast<float>(i) * step);
        const float rounded = std::round(f / bin_width);
        const std::int64_t top = std::isnan(rounded) || rounded < 0.0f ? 0 : static_cast<std::int64_t>(rounded);
        const std::int64_t n = top - prev - over;
        if (n < static_cast<std::int64_t>(min_nb_erb_freqs)) {
            over = static_cast<std::int64_t>(min_nb_erb_freqs) - n;
            widths[i - 1] = min_nb_erb_freqs;
        } else {
            over = 0;
            widths[i - 1] = static_cast<std::size_t>(n);
        }
        prev = top;
    }
    const std::size_t freq_bins = fft_size / 2 + 1;
    widths.back() += 1;
    std::int64_t sum = 0;
    for (auto w : widths) sum += static_cast<std::int64_t>(w);
    const std::int64_t d = sum - static_cast<std::int64_t>(freq_bins);
    widths.back() = static_cast<std::size_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(widths.back()) - d));
    return widths;
}

dravel_error::Result<SpectralState> SpectralState::create(std::size_t sr, std::size_t fft_size, std::size_t hop_size,
                                                         std::size_t nb_erb, std::size_t min_nb_erb_freqs)
{
    if (hop_size * 2 > fft_size) return dravel_error::fail("assertion failed: hop_size * 2 <= fft_size");
    if (hop_size == 0 || sr == 0) return dravel_error::fail("hop_size and sr must be positive");
    if (nb_erb == 0) return dravel_error::fail("nb_erb must be at least 1");
    SpectralState s;
    s.sr_ = sr;
    s.fft_size_ = fft_size;
    s.hop_size_ = hop_size;
    s.freq_bins_ = fft_size / 2 + 1;
    s.window_.resize(fft_size);
    const double h = static_cast<double>(fft_size / 2);
    for (std::size_t i = 0; i < fft_size; ++i) {
        const double sn = std::sin(((static_cast<double>(i) + 0.5) * std::numbers::pi / 2.0) / h);
        s.window_[i] = static_cast<float>(std::sin(sn * (sn * std::numbers::pi / 2.0)));
    }
    s.erb_widths_ = erb_band_widths(sr, fft_size, nb_erb, min_nb_erb_freqs);
    s.analysis_memory_.assign(fft_size - hop_size, 0.0f);
    s.synthesis_memory_.assign(fft_size - hop_size, 0.0f);
    s.fft_ = fft::RealFft::get(fft_size);
    s.frame_ = fft::AlignedBuffer<float>(fft_size);
    s.bins_ = fft::AlignedBuffer<Complex>(s.freq_bins_);
    s.window_norm_ = 1.0f / (static_cast<float>(fft_size * fft_size) / static_cast<float>(2 * hop_size));
    return s;
}

void SpectralState::init_erb_norm()
{
    const std::size_t n = erb_widths_.size();
    erb_norm_state_.resize(n);
    // A single band has no step: it starts at the top of the range.
    const float step = n > 1 ? 30.0f / static_cast<float>(n - 1) : 0.0f;
    for (std::size_t i = 0; i < n; ++i) erb_norm_state_[i] = -60.0f - static_cast<float>(i) * step;
}

void SpectralState::init_spectrum_norm(std::size_t nb_df)
{
    spectrum_norm_state_.resize(nb_df);
    const float step = nb_df > 1 ? 0.0009f / static_cast<float>(nb_df - 1) : 0.0f;
    for (std::size_t i = 0; i < nb_df; ++i) spectrum_norm_state_[i] = 0.001f - static_cast<float>(i) * step;
}

void SpectralState::analysis(std::span<const float> input, std::span<Complex> spectrum)
{
    const std::size_t m = analysis_memory_.size();
    for (std::size_t i = 0; i < m; ++i) frame_[i] = analysis_memory_[i] * window_[i];
    for (std::size_t i = 0; i < hop_size_; ++i) frame_[m + i] = input[i] * window_[m + i];
    if (m > hop_size_) std::copy(analysis_memory_.begin() + static_cast<std::ptrdiff_t>(hop_size_), analysis_memory_.end(), analysis_memory_.begin());
    std::copy_n(input.begin(), hop_size_, analysis_memory_.end() - static_cast<std::ptrdiff_t>(hop_size_));
    fft_->forward(frame_.data(), bins_.data());
    for (std::size_t k = 0; k < freq_bins_; ++k) spectrum[k] = {bins_[k].re * window_norm_, bins_[k].im * window_norm_};
}

void SpectralState::synthesis(std::span<Complex> spectrum, std::span<float> output)
{
    std::copy_n(spectrum.begin(), freq_bins_, bins_.begin());
    fft_->inverse(bins_.data(), frame_.data());
    for (std::size_t i = 0; i < fft_size_; ++i) frame_[i] *= window_[i];
    const std::size_t m = synthesis_memory_.size();
    for (std::size_t j = 0; j < hop_size_; ++j) output[j] = frame_[j] + synthesis_memory_[j];
    if (m > hop_size_) {
        std::copy(synthesis_memory_.begin() + static_cast<std::ptrdiff_t>(hop_size_), synthesis_memory_.end(), synthesis_memory_.begin());
        for (std::size_t j = 0; j < m - hop_size_; ++j) synthesis_memory_[j] += frame_[hop_size_ + j];
        for (std::size_t j = 0; j < hop_size_; ++j) synthesis_memory_[m - hop_size_ + j] = frame_[m + j];
    } else {
        for (std::size_t j = 0; j < hop_size_; ++j) synthesis_memory_[j] = frame_[m + j];
    }
}

void SpectralState::erb_features(std::span<const Complex> spectrum, float alpha, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0f);
    std::size_t bin = 0;
    for (std::size_t b = 0; b < erb_widths_.size() && b < out.size(); ++b) {
        const float k = 1.0f / static_cast<float>(erb_widths_[b]);
        float power = 0.0f;
        for (std::size_t j = 0; j < erb_widths_[b]; ++j, ++bin) {
            const Complex& c = spectrum[bin];
            power += k * (c.re * c.re + c.im * c.im);
        }
        out[b] = power;
    }
    for (std::size_t b = 0; b < out.size(); ++b) {
        const float db = 10.0f * std::log10(out[b] + 1e-10f);
        if (b < erb_norm_state_.size()) {
            erb_norm_state_[b] = erb_norm_state_[b] * alpha + db * (1.0f - alpha);
            out[b] = (db - erb_norm_state_[b]) / 40.0f;
        } else {
            out[b] = db;
        }
    }
}

dravel_error::Result<void> SpectralState::spec_features(std::span<const Complex> spectrum, float alpha, std::span<Complex> out)
{
    const std::size_t nb_df = out.size();
    if (nb_df > spectrum.size()) return dravel_error::fail("nb_df is larger than the spectrum");
    std::copy_n(spectrum.begin(), nb_df, out.begin());
    for (std::size_t i = 0; i < nb_df && i < spectrum_norm_state_.size(); ++i) {
        const float m = hypot(out[i]);
        const float s = spectrum_norm_state_[i] * alpha + m * (1.0f - alpha);
        spectrum_norm_state_[i] = s;
        const float root = std::sqrt(s);
        out[i].re /= root;
        out[i].im /= root;
    }
    return {};
}

void apply_band_gains(std::span<Complex> spectrum, std::span<const float> gains, std::span<const std::size_t> widths)
{
    std::size_t bin = 0;
    for (std::size_t b = 0; b < gains.size() && b < widths.size(); ++b) {
        for (std::size_t j = 0; j < widths[b] && bin < spectrum.size(); ++j, ++bin) {
            spectrum[bin].re *= gains[b];
            spectrum[bin].im *= gains[b];
        }
    }
}

void apply_post_filter(std::span<const Complex> noisy, std::span<Complex> enhanced, float beta)
{
    const std::size_t n = std::min(noisy.size(), enhanced.size()) / 4 * 4;
    for (std::size_t i = 0; i < n; ++i) {
        float g = hypot(enhanced[i]) / (hypot(noisy[i]) + 1e-12f);
        if (std::isnan(g) || g > 1.0f) g = 1.0f;
        g = std::max(g, 1e-12f);
        const float g_sin = g * std::sin(g * std::numbers::pi_v<float> * 0.5f);
        const float q = g / g_sin;
        const float pf = ((1.0f + beta) * g / (1.0f + beta * q * q)) / g;
        enhanced[i].re *= pf;
        enhanced[i].im *= pf;
    }
}

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
