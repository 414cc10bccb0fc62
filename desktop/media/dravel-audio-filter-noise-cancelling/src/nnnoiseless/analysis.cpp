#include "nnnoiseless/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <dravel_error/fatal.hpp>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

namespace {

SharedTables build_tables()
{
    SharedTables t;
    const double pi = std::numbers::pi;
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        const double s = std::sin(pi * (static_cast<double>(n) + 0.5) / static_cast<double>(kWindowSize));
        const auto w = static_cast<float>(std::sin(0.5 * pi * s * s));
        t.window[n] = w;
        t.window[kWindowSize - 1 - n] = w;
    }
    for (std::size_t i = 0; i < kBandCount; ++i) {
        for (std::size_t k = 0; k < kBandCount; ++k) {
            t.dct_table[i][k] = static_cast<float>(
                std::cos(pi * (static_cast<double>(i) + 0.5) * static_cast<double>(k) / static_cast<double>(kBandCount)));
        }
        t.dct_table[i][0] *= 0.70710677f;
    }
    float sum = 0.0f;
    for (float w : t.window) sum += w * w;
    t.norm = 1.0f / sum;
    return t;
}

} // namespace

const SharedTables& shared_tables()
{
    static const SharedTables tables = build_tables();
    return tables;
}

void band_correlation(std::span<float, kBandCount> out, const Complex* a, const Complex* b)
{
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t i = 0; i + 1 < kBandCount; ++i) {
        const std::size_t n = 4 * (kBandEdges[i + 1] - kBandEdges[i]);
        const std::size_t base = 4 * kBandEdges[i];
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = base + j;
            const float t = a[k].re * b[k].re + a[k].im * b[k].im;
            const float f = static_cast<float>(j) / static_cast<float>(n);
            out[i] += (1.0f - f) * t;
            out[i + 1] += f * t;
        }
    }
    out[0] *= 2.0f;
    out[kBandCount - 1] *= 2.0f;
}

void interpolate_band_gains(std::span<float, kBinCount> out, std::span<const float, kBandCount> g)
{
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t i = 0; i + 1 < kBandCount; ++i) {
        const std::size_t n = 4 * (kBandEdges[i + 1] - kBandEdges[i]);
        const std::size_t base = 4 * kBandEdges[i];
        for (std::size_t j = 0; j < n; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(n);
            out[base + j] = (1.0f - f) * g[i] + f * g[i + 1];
        }
    }
}

void dct(std::span<float> out, std::span<const float> in)
{
    const auto& table = shared_tables().dct_table;
    for (std::size_t k = 0; k < kBandCount; ++k) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < kBandCount; ++j) sum += in[j] * table[j][k];
        out[k] = static_cast<float>(static_cast<double>(sum) * 0.30151134457776363);
    }
}

FrameAnalyzer::FrameAnalyzer()
    : x_spectrum(kBinCount),
      p_spectrum(kBinCount),
      fft_(fft::RealFft::get(kWindowSize)),
      work_(kWindowSize),
      inverse_scratch_(kBinCount)
{
}

void FrameAnalyzer::push_input(std::span<const float> input)
{
    if (input.size() != kFrameSize) dravel_error::fatal("assertion failed: input.len() == FRAME_SIZE");
    std::copy(pitch_buffer.begin() + kFrameSize, pitch_buffer.end(), pitch_buffer.begin());
    // Double zero at DC; coefficients are the single-precision constants.
    const double a1 = static_cast<double>(1.99599f);
    const double a2 = static_cast<double>(0.996f);
    float m0 = highpass_memory[0];
    float m1 = highpass_memory[1];
    float* out = pitch_buffer.data() + (kPitchBufferSize - kFrameSize);
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const double x = input[i];
        const double y = x + m0;
        m0 = static_cast<float>(static_cast<double>(m1) - 2.0 * x + a1 * y);
        m1 = static_cast<float>(x - a2 * y);
        out[i] = static_cast<float>(y);
    }
    highpass_memory = {m0, m1};
}

void FrameAnalyzer::forward(const float* frame_start, fft::AlignedBuffer<Complex>& spectrum)
{
    const auto& tables = shared_tables();
    for (std::size_t i = 0; i < kWindowSize; ++i) work_[i] = frame_start[i] * tables.window[i];
    fft_->forward(work_.data(), spectrum.data());
    for (auto& c : spectrum) {
        c.re *= tables.norm;
        c.im *= tables.norm;
    }
}

bool FrameAnalyzer::analyze()
{
    forward(pitch_buffer.data() + (kPitchBufferSize - kWindowSize), x_spectrum);
    band_correlation(band_energy_x, x_spectrum.data(), x_spectrum.data());

    period = pitch.find_period(pitch_buffer);
    forward(pitch_buffer.data() + (kPitchMaxPeriod - period), p_spectrum);
    band_correlation(band_energy_p, p_spectrum.data(), p_spectrum.data());
    band_correlation(band_corr_xp, x_spectrum.data(), p_spectrum.data());
    for (std::size_t i = 0; i < kBandCount; ++i) {
        band_corr_xp[i] /= std::sqrt(band_energy_x[i] * band_energy_p[i] + 0.001f);
    }

    std::array<float, kBandCount> t{};
    dct(t, band_corr_xp);
    std::copy_n(t.begin(), 6, features.begin() + 34);
    features[34] -= 1.3f;
    features[35] -= 0.9f;
    features[40] = (static_cast<float>(period) - 300.0f) * 0.01f;

    std::array<float, kBandCount> ly{};
    float log_max = -2.0f;
    float follow = -2.0f;
    float energy = 0.0f;
    for (std::size_t i = 0; i < kBandCount; ++i) {
        float l = std::log10(band_energy_x[i] + 0.01f);
        l = std::fmax(l, log_max - 7.0f);
        l = std::fmax(l, follow - 1.5f);
        ly[i] = l;
        log_max = std::fmax(log_max, l);
        follow = l;
        energy += band_energy_x[i];
    }
    if (energy < 0.04f) {
        features.fill(0.0f);
        return true;
    }

    dct(std::span<float>(features.data(), kBandCount), ly);
    features[0] -= 12.0f;
    features[1] -= 4.0f;

    auto& c0 = cepstrum_history[cepstrum_index];
    std::copy_n(features.begin(), kBandCount, c0.begin());
    const auto& c1 = cepstrum_history[(cepstrum_index + kCepstrumHistory - 1) % kCepstrumHistory];
    const auto& c2 = cepstrum_history[(cepstrum_index + kCepstrumHistory - 2) % kCepstrumHistory];
    cepstrum_index = (cepstrum_index + 1) % kCepstrumHistory;
    for (std::size_t k = 0; k < 6; ++k) {
        features[k] = c0[k] + c1[k] + c2[k];
        features[22 + k] = c0[k] - c2[k];
        features[28 + k] = c0[k] - 2.0f * c1[k] + c2[k];
    }

    float variability = 0.0f;
    for (std::size_t i = 0; i < kCepstrumHistory; ++i) {
        float nearest = 1e15f;
        for (std::size_t j = 0; j < kCepstrumHistory; ++j) {
            if (i == j) continue;
            float dist = 0.0f;
            for (std::size_t k = 0; k < kBandCount; ++k) {
                const float d = cepstrum_history[i][k] - cepstrum_history[j][k];
                dist += d * d;
            }
            nearest = std::min(nearest, dist);
        }
        variability += nearest;
    }
    features[41] = variability * 0.125f - 2.1f;
    return false;
}

void FrameAnalyzer::synthesize(std::span<float> output)
{
    const auto& tables = shared_tables();
    std::copy(x_spectrum.begin(), x_spectrum.end(), inverse_scratch_.begin());
    fft_->inverse(inverse_scratch_.data(), work_.data());
    for (std::size_t i = 0; i < kWindowSize; ++i) {
        work_[i] *= 0.5f;
        work_[i] *= tables.window[i];
    }
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        output[n] = work_[n] + synthesis_memory[n];
        synthesis_memory[n] = work_[kFrameSize + n];
    }
}

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
