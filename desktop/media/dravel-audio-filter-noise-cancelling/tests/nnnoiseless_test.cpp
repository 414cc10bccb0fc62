#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "nnnoiseless/analysis.hpp"
#include "nnnoiseless/denoiser.hpp"
#include "nnnoiseless/model.hpp"
#include "nnnoiseless/pitch.hpp"
#include "support.hpp"

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {
namespace {

TEST(Pitch, ZerosGiveTheLongestPeriodAndNoGain)
{
    PitchAnalyzer p;
    std::array<float, kPitchBufferSize> zeros{};
    EXPECT_EQ(p.find_period(zeros), 766u);
    EXPECT_EQ(p.last_gain(), 0.0f);
    EXPECT_EQ(p.last_period(), 766u);
}

TEST(Pitch, ImpulseTrainsGiveTheirPeriod)
{
    for (std::size_t period : {100u, 200u, 250u, 500u, 700u}) {
        std::array<float, kPitchBufferSize> b{};
        for (std::size_t i = 3; i < b.size(); i += period) b[i] = 1000.0f;
        PitchAnalyzer p;
        EXPECT_EQ(p.find_period(b), period) << period;
        EXPECT_GT(p.last_gain(), 0.9f) << period;
        EXPECT_LE(p.last_gain(), 1.0f) << period;
    }
}

TEST(Pitch, PeriodStaysInRangeOnNoise)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    PitchAnalyzer p;
    for (int frame = 0; frame < 50; ++frame) {
        std::array<float, kPitchBufferSize> b{};
        for (auto& v : b) v = n(rng);
        const auto period = p.find_period(b);
        ASSERT_GE(period, 60u);
        ASSERT_LE(period, 767u);
    }
}

TEST(Pitch, CrossCorrelateMatchesTheDefinition)
{
    std::vector<float> x(13), y(13 + 7);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i % 5) - 2.0f;
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = float((i * 7) % 11) - 5.0f;
    std::vector<float> out(8, -99.0f);
    cross_correlate(x.data(), y.data(), out.data(), 13, 7);
    for (std::size_t i = 0; i < 7; ++i) {
        float s = 0.0f;
        for (std::size_t j = 0; j < 13; ++j) s += x[j] * y[i + j];
        EXPECT_EQ(out[i], s) << i;
    }
    EXPECT_EQ(out[7], -99.0f);
}

TEST(Analysis, UnchangedSpectrumReturnsTheHighPassedInputOneFrameLate)
{
    FrameAnalyzer a;
    std::mt19937 rng(11);
    std::normal_distribution<float> n(0.0f, 4000.0f);
    std::vector<float> previous_highpassed(kFrameSize, 0.0f);
    std::array<float, kFrameSize> out{};
    for (int frame = 0; frame < 12; ++frame) {
        std::array<float, kFrameSize> in{};
        for (auto& v : in) v = n(rng);
        a.push_input(in);
        a.analyze();
        a.synthesize(out);
        for (std::size_t i = 0; i < kFrameSize; ++i) {
            ASSERT_NEAR(out[i], previous_highpassed[i], 0.05f) << frame << ":" << i;
        }
        std::copy(a.pitch_buffer.end() - kFrameSize, a.pitch_buffer.end(), previous_highpassed.begin());
    }
}

TEST(Analysis, SilenceThresholdKeepsTheCepstrumHistory)
{
    // A quiet sine puts the band energies around the threshold; scale it to
    // either side and check which frames advance the ring.
    auto energy_of = [](float amplitude, bool& silent, std::size_t& index) {
        FrameAnalyzer a;
        std::array<float, kFrameSize> in{};
        for (int frame = 0; frame < 3; ++frame) {
            for (std::size_t i = 0; i < kFrameSize; ++i) {
                in[i] = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * float(frame * 480 + int(i)) / 48000.0f);
            }
            a.push_input(in);
            silent = a.analyze();
        }
        index = a.cepstrum_index;
        float e = 0.0f;
        for (float v : a.band_energy_x) e += v;
        return std::pair{e, a.features};
    };
    bool silent = false;
    std::size_t index = 0;
    // Energy scales with the square of the amplitude: find the amplitude that
    // gives E = 0.04 and probe just below and above.
    auto [e1, f1] = energy_of(1.0f, silent, index);
    const float at_threshold = std::sqrt(0.04f / e1);
    auto [below, fb] = energy_of(at_threshold * 0.99f, silent, index);
    EXPECT_LT(below, 0.04f);
    EXPECT_TRUE(silent);
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](float v) { return v == 0.0f; }));
    auto [above, fa] = energy_of(at_threshold * 1.01f, silent, index);
    EXPECT_GE(above, 0.04f);
    EXPECT_FALSE(silent);
    EXPECT_GT(index, 0u);
}

TEST(Analysis, CepstrumRingWraps)
{
    FrameAnalyzer a;
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    std::array<float, kFrameSize> in{};
    for (int frame = 0; frame < 9; ++frame) {
        for (auto& v : in) v = n(rng);
        a.push_input(in);
        ASSERT_FALSE(a.analyze());
    }
    EXPECT_EQ(a.cepstrum_index, 1u);
    // Index 0 was just written: c1 and c2 are rows 7 and 6.
    const auto& h = a.cepstrum_history;
    EXPECT_FLOAT_EQ(a.features[22], h[0][0] - h[6][0]);
    EXPECT_FLOAT_EQ(a.features[28], h[0][0] - 2.0f * h[7][0] + h[6][0]);
    EXPECT_FLOAT_EQ(a.features[0], h[0][0] + h[7][0] + h[6][0]);
}

TEST(Analysis, GainInterpolationLeavesTheTopBinsEmpty)
{
    std::array<float, kBandCount> g{};
    for (std::size_t i = 0; i < kBandCount; ++i) g[i] = 1.0f + float(i);
    std::array<float, kBinCount> out{};
    out.fill(7.0f);
    interpolate_band_gains(out, g);
    for (std::size_t i = 0; i + 1 < kBandCount; ++i) EXPECT_EQ(out[4 * kBandEdges[i]], g[i]) << i;
    for (std::size_t k = 400; k < kBinCount; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_GT(out[399], g[20]);
    EXPECT_LT(out[399], g[21]);
}

TEST(Analysis, WindowIsPowerComplementaryAndDctOrthonormal)
{
    const auto& t = shared_tables();
    for (std::size_t n = 0; n < kFrameSize; ++n) {
        EXPECT_NEAR(t.window[n] * t.window[n] + t.window[n + kFrameSize] * t.window[n + kFrameSize], 1.0f, 1e-6f);
    }
    EXPECT_NEAR(t.norm, 1.0f / 480.0f, 1e-9f);
    // The DCT of a unit vector has unit energy.
    std::array<float, kBandCount> in{}, out{};
    in[3] = 1.0f;
    dct(out, in);
    float energy = 0.0f;
    for (float v : out) energy += v * v;
    EXPECT_NEAR(energy, 1.0f, 1e-5f);
}

TEST(Network, ActivationFixedPoints)
{
    EXPECT_EQ(tanh_approx(8.0f), 1.0f);
    EXPECT_EQ(tanh_approx(-8.0f), -1.0f);
    EXPECT_EQ(tanh_approx(std::nanf("")), 1.0f);
    EXPECT_EQ(sigmoid_approx(0.0f), 0.5f);
    EXPECT_EQ(sigmoid_approx(16.0f), 1.0f);
    EXPECT_EQ(sigmoid_approx(-16.0f), 0.0f);
    for (float x : {-3.1f, -0.7f, 0.013f, 0.5f, 2.2f, 5.9f}) EXPECT_NEAR(tanh_approx(x), std::tanh(x), 2e-6f) << x;
}

TEST(Network, ByteWeightsScaleBy256)
{
    for (auto [byte, expect] : {std::pair{std::int8_t(127), 0.49609375f}, std::pair{std::int8_t(-128), 0.0f}}) {
        DenseLayer l;
        l.input_count = 1;
        l.neuron_count = 1;
        l.activation = LayerActivation::Relu;
        l.bias = {0};
        l.input_weights = {byte};
        float in = 1.0f, out = -1.0f;
        l.compute({&out, 1}, {&in, 1});
        EXPECT_EQ(out, expect);
    }
    // -128 contributes -0.5 to the sum: check it through the identity region of tanh's sign.
    DenseLayer l{{0}, {-128}, 1, 1, LayerActivation::Tanh, {}, {}};
    float in = 1.0f, out = 0.0f;
    l.compute({&out, 1}, {&in, 1});
    EXPECT_NEAR(out, std::tanh(-0.5f), 2e-6f);
}

TEST(Network, LayersBuiltByHandRunWithoutPreparing)
{
    // 5 inputs, 19 neurons: the vector blocks and the scalar tail both run.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-100, 100);
    auto bytes = [&](std::size_t n) {
        std::vector<std::int8_t> v(n);
        for (auto& b : v) b = std::int8_t(d(rng));
        return v;
    };
    GruLayer raw;
    raw.input_count = 5;
    raw.neuron_count = 19;
    raw.activation = LayerActivation::Tanh;
    raw.bias = bytes(57);
    raw.input_weights = bytes(5 * 57);
    raw.recurrent_weights = bytes(19 * 57);
    GruLayer prepared = raw;
    prepared.prepare();
    std::vector<float> a(19, 0.1f), b(19, 0.1f);
    const std::vector<float> input = {0.5f, -1.0f, 2.0f, 0.0f, 0.25f};
    for (int step = 0; step < 3; ++step) {
        raw.compute(a, input);
        prepared.compute(b, input);
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(a, std::vector<float>(19, 0.1f));
}

TEST(Network, MalformedWeightFilesAreRejected)
{
    const auto good = nc_test::zero_weights();
    ASSERT_TRUE(DenoiseModel::from_bytes(good));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    auto longer = good;
    longer.push_back(0);
    auto zero = [] { return std::int8_t(0); };
    using nc_test::LayerSpec;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"one byte long", longer},
        {"input count 128", with(0, 128)},
        {"neuron count 200", with(1, 200)},
        {"activation 3", with(2, 3)},
        {"no neurons", nc_test::weights_file(0, 24, 48, 96, zero)},
        {"41 features", nc_test::weights_file_layers(
                            {LayerSpec{41, 24, 0}, {24, 24, 0}, {24 + 24 + 42, 48, 0}, {24 + 48 + 42, 96, 0}, {96, 22, 1}, {24, 1, 1}}, zero)},
        {"voice gru fed the wrong width", nc_test::weights_file_layers(
                            {LayerSpec{42, 24, 0}, {23, 24, 0}, {24 + 24 + 42, 48, 0}, {24 + 48 + 42, 96, 0}, {96, 22, 1}, {24, 1, 1}}, zero)},
        {"21 band gains", nc_test::weights_file_layers(
                            {LayerSpec{42, 24, 0}, {24, 24, 0}, {24 + 24 + 42, 48, 0}, {24 + 48 + 42, 96, 0}, {96, 21, 1}, {24, 1, 1}}, zero)},
        {"two voice outputs", nc_test::weights_file_layers(
                            {LayerSpec{42, 24, 0}, {24, 24, 0}, {24 + 24 + 42, 48, 0}, {24 + 48 + 42, 96, 0}, {96, 22, 1}, {24, 2, 1}}, zero)},
    };
    for (const auto& c : cases) EXPECT_FALSE(DenoiseModel::from_bytes(c.bytes)) << c.what;
}

TEST(Network, ZeroWeightsGiveHalfGainsAndHalvingStates)
{
    auto model = DenoiseModel::from_bytes(nc_test::weights_file(4, 3, 5, 6, [] { return std::int8_t(0); }, 1));
    ASSERT_TRUE(model);
    DenoiseNetworkState net(*model);
    std::array<float, kBandCount> gains{};
    std::array<float, kFeatureCount> features{};
    features.fill(0.3f);
    float voice = 0.0f;
    // Sigmoid candidates pull every state halfway towards 0.5 per frame.
    const float expected[] = {0.25f, 0.375f, 0.4375f};
    for (float e : expected) {
        net.compute(gains, voice, features);
        for (float g : gains) ASSERT_EQ(g, 0.5f);
        EXPECT_EQ(voice, 0.5f);
        for (float s : net.voice_state()) ASSERT_FLOAT_EQ(s, e);
        for (float s : net.gain_state()) ASSERT_FLOAT_EQ(s, e);
    }
}

TEST(Denoiser, SilentFramesPassUnchangedAndKeepTheState)
{
    auto model = DenoiseModel::from_bytes(nc_test::zero_weights());
    ASSERT_TRUE(model);
    RnnDenoiser d(*model);
    std::array<float, kFrameSize> in{}, out{};
    // Loud enough to analyse, then tiny values (E far below the threshold).
    std::mt19937 rng(1);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    for (auto& v : in) v = n(rng);
    EXPECT_GT(d.process_frame(out, in), 0.0f);
    for (float g : d.previous_gains()) EXPECT_EQ(g, 0.5f);  // first frame: network gains as they are
    // The input high-pass rings on for a while after the loud frame.
    for (auto& v : in) v = n(rng) * 1e-6f;
    for (int i = 0; i < 40; ++i) d.process_frame(out, in);
    const auto gains_before = std::vector<float>(d.previous_gains().begin(), d.previous_gains().end());
    const auto state_before = std::vector<float>(d.network().gain_state().begin(), d.network().gain_state().end());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.process_frame(out, in), 0.0f);
    EXPECT_EQ(std::vector<float>(d.previous_gains().begin(), d.previous_gains().end()), gains_before);
    EXPECT_EQ(std::vector<float>(d.network().gain_state().begin(), d.network().gain_state().end()), state_before);
}

TEST(Denoiser, TopBinsAreClearedOnSpeechFrames)
{
    auto model = DenoiseModel::from_bytes(nc_test::random_weights());
    ASSERT_TRUE(model);
    RnnDenoiser d(*model);
    std::mt19937 rng(2);
    std::normal_distribution<float> n(0.0f, 3000.0f);
    std::array<float, kFrameSize> in{}, out{};
    for (int frame = 0; frame < 5; ++frame) {
        for (auto& v : in) v = n(rng);
        d.process_frame(out, in);
        for (std::size_t k = 400; k < kBinCount; ++k) {
            ASSERT_EQ(d.analyzer().x_spectrum[k].re, 0.0f);
            ASSERT_EQ(d.analyzer().x_spectrum[k].im, 0.0f);
        }
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace
} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
