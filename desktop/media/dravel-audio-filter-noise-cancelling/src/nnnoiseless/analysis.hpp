#pragma once

// Front and back end of the fast denoiser: the input high-pass and pitch
// history, 960-sample windowed transforms, 22 triangular bands, the 42
// features with their silence decision, gain interpolation and overlap-add
// synthesis. Samples are in 16-bit scale (full scale 32767).

#include <array>
#include <memory>
#include <span>

#include "fft.hpp"
#include "nnnoiseless/model.hpp"
#include "nnnoiseless/pitch.hpp"

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kFrameSize = 480;
inline constexpr std::size_t kWindowSize = 960;
inline constexpr std::size_t kBinCount = kWindowSize / 2 + 1;
inline constexpr std::size_t kCepstrumHistory = 8;

using fft::Complex;

// Band edges in units of 4 bins.
inline constexpr std::array<std::size_t, kBandCount> kBandEdges = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                                                   14, 16, 20, 24, 28, 34, 40, 48, 60, 78, 100};

struct SharedTables {
    std::array<float, kWindowSize> window{};
    std::array<std::array<float, kBandCount>, kBandCount> dct_table{};
    float norm = 0.0f;
};

// Built once per process on first use, read-only afterwards.
const SharedTables& shared_tables();

void band_correlation(std::span<float, kBandCount> out, const Complex* a, const Complex* b);
void interpolate_band_gains(std::span<float, kBinCount> out, std::span<const float, kBandCount> gains);
void dct(std::span<float> out, std::span<const float> in);

class FrameAnalyzer {
public:
    FrameAnalyzer();

    // Requires exactly 480 samples: shifts the pitch history and appends the
    // high-passed frame.
    void push_input(std::span<const float> input);
    // Spectra, band values and features of the current frame; true when
    // the frame is silent (features all zero, cepstrum history unchanged).
    bool analyze();
    // x_spectrum (as the caller left it) to 480 output samples.
    void synthesize(std::span<float> output);

    PitchAnalyzer pitch;
    fft::AlignedBuffer<Complex> x_spectrum;
    fft::AlignedBuffer<Complex> p_spectrum;
    std::array<float, kPitchBufferSize> pitch_buffer{};
    std::array<std::array<float, kBandCount>, kCepstrumHistory> cepstrum_history{};
    std::size_t cepstrum_index = 0;
    std::array<float, 2> highpass_memory{};
    std::array<float, kFrameSize> synthesis_memory{};
    std::array<float, kBandCount> band_energy_x{};
    std::array<float, kBandCount> band_energy_p{};
    std::array<float, kBandCount> band_corr_xp{};
    std::array<float, kFeatureCount> features{};
    std::size_t period = 0;

private:
    void forward(const float* frame_start, fft::AlignedBuffer<Complex>& spectrum);

    std::shared_ptr<const fft::RealFft> fft_;
    fft::AlignedBuffer<float> work_;
    fft::AlignedBuffer<Complex> inverse_scratch_;
};

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
