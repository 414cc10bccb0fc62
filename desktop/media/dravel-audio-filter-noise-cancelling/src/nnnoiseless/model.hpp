#pragma once

// The recurrent network of the fast denoiser: one dense input layer, three
// GRU layers and two dense outputs, weights stored as signed bytes (value /
// 256), read from the weights file "nnnoiseless.rnn".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

inline constexpr std::size_t kFeatureCount = 42;
inline constexpr std::size_t kBandCount = 22;
inline constexpr std::size_t kMaxLayerWidth = 128;

enum class LayerActivation : std::uint8_t { Tanh = 0, Sigmoid = 1, Relu = 2 };

float tanh_approx(float x);
float sigmoid_approx(float x);

struct DenseLayer {
    std::vector<std::int8_t> bias;
    std::vector<std::int8_t> input_weights;  // input-major: [j * neurons + k]
    std::size_t input_count = 0;
    std::size_t neuron_count = 0;
    LayerActivation activation = LayerActivation::Tanh;
    // The same weights as floats (exact), made once by prepare().
    std::vector<float> bias_values;
    std::vector<float> input_values;

    void prepare();
    // Runs on the float weights; a layer that was not prepared converts a
    // copy first (slow: for layers built by hand).
    void compute(std::span<float> output, std::span<const float> input) const;
};

struct GruLayer {
    // Each row of 3N: update gate, reset gate, candidate.
    std::vector<std::int8_t> bias;
    std::vector<std::int8_t> input_weights;
    std::vector<std::int8_t> recurrent_weights;
    std::size_t input_count = 0;
    std::size_t neuron_count = 0;
    LayerActivation activation = LayerActivation::Tanh;
    // The same weights as floats (exact), made once by prepare(): the frame
    // loop then runs over contiguous rows without converting bytes.
    std::vector<float> bias_values;
    std::vector<float> input_values;
    std::vector<float> recurrent_values;

    void prepare();
    // Runs on the float weights; a layer that was not prepared converts a
    // copy first (slow: for layers built by hand).
    void compute(std::span<float> state, std::span<const float> input) const;
};

// Immutable once read; each denoiser runs its own copy.
struct DenoiseModel {
    DenseLayer input_layer;
    GruLayer voice_gru;
    GruLayer noise_gru;
    GruLayer gain_gru;
    DenseLayer gain_output;
    DenseLayer voice_output;

    // Parses a whole weights file; nothing when it is not valid (wrong
    // size, counts or activations out of range, shapes that do not chain).
    static std::optional<DenoiseModel> from_bytes(std::span<const std::uint8_t> bytes);
};

class DenoiseNetworkState {
public:
    explicit DenoiseNetworkState(DenoiseModel model);

    // One frame: 42 features in, 22 band gains and the voice probability out.
    void compute(std::span<float, kBandCount> gains, float& voice, std::span<const float> features);

    std::span<const float> voice_state() const { return voice_state_; }
    std::span<const float> noise_state() const { return noise_state_; }
    std::span<const float> gain_state() const { return gain_state_; }
    const DenoiseModel& model() const { return model_; }

private:
    std::vector<float> voice_state_;
    std::vector<float> noise_state_;
    std::vector<float> gain_state_;
    DenoiseModel model_;
    // Concatenated layer inputs; the width limit keeps them within 3 x 128.
    std::array<float, 3 * kMaxLayerWidth> dense_out_{};
    std::array<float, 3 * kMaxLayerWidth> concat_{};
};

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
