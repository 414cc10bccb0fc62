#include "nnnoiseless/model.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <dravel_error/fatal.hpp>

namespace dravel_audio_filter_noise_cancelling::nnnoiseless {

namespace {

struct TanhTable {
    std::array<float, 201> values{};
    TanhTable()
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<float>(std::round(std::tanh(0.04 * static_cast<double>(i)) * 1e6) / 1e6);
        }
        values[70] = 0.992631f;
        values[170] = 0.999997f;
        values[190] = 1.0f;
    }
};

const TanhTable& tanh_table()
{
    static const TanhTable table;
    return table;
}

float activate(LayerActivation a, float x)
{
    switch (a) {
    case LayerActivation::Tanh: return tanh_approx(x);
    case LayerActivation::Sigmoid: return sigmoid_approx(x);
    case LayerActivation::Relu: return x > 0.0f ? x : 0.0f;
    }
    return 0.0f;
}

// Reads records off the front of the weights file.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool take(std::size_t n, std::span<const std::uint8_t>& out)
    {
        if (bytes_.size() - at_ < n) return false;
        out = bytes_.subspan(at_, n);
        at_ += n;
        return true;
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::vector<std::int8_t> to_signed(std::span<const std::uint8_t> b)
{
    std::vector<std::int8_t> out(b.size());
    std::transform(b.begin(), b.end(), out.begin(), [](std::uint8_t v) { return static_cast<std::int8_t>(v); });
    return out;
}

bool read_header(Cursor& c, std::size_t& inputs, std::size_t& neurons, LayerActivation& activation)
{
    std::span<const std::uint8_t> h;
    if (!c.take(3, h)) return false;
    if (h[0] >= 128 || h[1] >= 128 || h[2] > 2) return false;
    inputs = h[0];
    neurons = h[1];
    activation = static_cast<LayerActivation>(h[2]);
    // A layer without neurons cannot be evaluated.
    return neurons > 0;
}

bool read_dense(Cursor& c, DenseLayer& layer)
{
    if (!read_header(c, layer.input_count, layer.neuron_count, layer.activation)) return false;
    std::span<const std::uint8_t> w, b;
    if (!c.take(layer.input_count * layer.neuron_count, w) || !c.take(layer.neuron_count, b)) return false;
    layer.input_weights = to_signed(w);
    layer.bias = to_signed(b);
    return true;
}

bool read_gru(Cursor& c, GruLayer& layer)
{
    if (!read_header(c, layer.input_count, layer.neuron_count, layer.activation)) return false;
    const std::size_t n3 = 3 * layer.neuron_count;
    std::span<const std::uint8_t> wx, wh, b;
    if (!c.take(layer.input_count * n3, wx) || !c.take(layer.neuron_count * n3, wh) || !c.take(n3, b)) return false;
    layer.input_weights = to_signed(wx);
    layer.recurrent_weights = to_signed(wh);
    layer.bias = to_signed(b);
    return true;
}

} // namespace

float tanh_approx(float x)
{
    if (!(x < 8.0f)) return 1.0f;  // also NaN
    if (x <= -8.0f) return -1.0f;
    const float a = std::fabs(x);
    const auto i = static_cast<std::size_t>(std::floor(25.0f * a + 0.5f));
    const float d = a - 0.04f * static_cast<float>(i);
    const float y = tanh_table().values[i];
    const float r = y + d * (1.0f - y * y) * (1.0f - y * d);
    return x < 0.0f ? -r : r;
}

float sigmoid_approx(float x)
{
    const float half = 0.5f * x;
    if (!(half < 8.0f)) return 1.0f;
    if (half <= -8.0f) return 0.0f;
    return 0.5f + 0.5f * tanh_approx(half);
}

void DenseLayer::compute(std::span<float> output, std::span<const float> input) const
{
    const std::size_t n = neuron_count;
    const std::size_t m = std::min(input_count, input.size());
    for (std::size_t k = 0; k < n; ++k) output[k] = static_cast<float>(bias[k]);
    for (std::size_t j = 0; j < m; ++j) {
        const std::int8_t* row = input_weights.data() + j * n;
        const float x = input[j];
        for (std::size_t k = 0; k < n; ++k) output[k] += static_cast<float>(row[k]) * x;
    }
    for (std::size_t k = 0; k < n; ++k) output[k] = activate(activation, output[k] / 256.0f);
}

void GruLayer::compute(std::span<float> state, std::span<const float> input) const
{
    const std::size_t n = neuron_count;
    const std::size_t n3 = 3 * n;
    const std::size_t m = std::min(input_count, input.size());
    std::array<float, kMaxLayerWidth> z{}, r{}, rh{};
    for (std::size_t i = 0; i < n; ++i) {
        float zs = static_cast<float>(bias[i]);
        float rs = static_cast<float>(bias[n + i]);
        for (std::size_t j = 0; j < m; ++j) {
            zs += static_cast<float>(input_weights[j * n3 + i]) * input[j];
            rs += static_cast<float>(input_weights[j * n3 + n + i]) * input[j];
        }
        for (std::size_t j = 0; j < n; ++j) {
            zs += static_cast<float>(recurrent_weights[j * n3 + i]) * state[j];
            rs += static_cast<float>(recurrent_weights[j * n3 + n + i]) * state[j];
        }
        z[i] = sigmoid_approx(zs / 256.0f);
        r[i] = sigmoid_approx(rs / 256.0f);
    }
    for (std::size_t i = 0; i < n; ++i) rh[i] = r[i] * state[i];
    std::array<float, kMaxLayerWidth> c{};
    for (std::size_t i = 0; i < n; ++i) {
        float cs = static_cast<float>(bias[2 * n + i]);
        for (std::size_t j = 0; j < m; ++j) cs += static_cast<float>(input_weights[j * n3 + 2 * n + i]) * input[j];
        for (std::size_t j = 0; j < n; ++j) cs += static_cast<float>(recurrent_weights[j * n3 + 2 * n + i]) * rh[j];
        c[i] = activate(activation, cs / 256.0f);
    }
    for (std::size_t i = 0; i < n; ++i) state[i] = z[i] * state[i] + (1.0f - z[i]) * c[i];
}

std::optional<DenoiseModel> DenoiseModel::from_bytes(std::span<const std::uint8_t> bytes)
{
    DenoiseModel m;
    Cursor c(bytes);
    if (!read_dense(c, m.input_layer) || !read_gru(c, m.voice_gru) || !read_gru(c, m.noise_gru) ||
        !read_gru(c, m.gain_gru) || !read_dense(c, m.gain_output) || !read_dense(c, m.voice_output)) {
        return std::nullopt;
    }
    if (!c.done()) return std::nullopt;
    const std::size_t i = m.input_layer.neuron_count;
    const std::size_t v = m.voice_gru.neuron_count;
    const std::size_t s = m.noise_gru.neuron_count;
    const std::size_t d = m.gain_gru.neuron_count;
    const bool shapes_chain = m.input_layer.input_count == kFeatureCount && m.gain_output.neuron_count == kBandCount &&
                              m.voice_output.neuron_count == 1 && m.voice_gru.input_count == i &&
                              m.voice_output.input_count == v && m.noise_gru.input_count == i + v + kFeatureCount &&
                              m.gain_gru.input_count == s + v + kFeatureCount && m.gain_output.input_count == d;
    if (!shapes_chain) return std::nullopt;
    return m;
}

DenoiseNetworkState::DenoiseNetworkState(DenoiseModel model)
    : voice_state_(model.voice_gru.neuron_count, 0.0f),
      noise_state_(model.noise_gru.neuron_count, 0.0f),
      gain_state_(model.gain_gru.neuron_count, 0.0f),
      model_(std::move(model))
{
}

void DenoiseNetworkState::compute(std::span<float, kBandCount> gains, float& voice, std::span<const float> features)
{
    if (features.size() != kFeatureCount) dravel_error::fatal("assertion failed: features.len() == FEATURE_COUNT");
    const std::size_t i = model_.input_layer.neuron_count;
    const std::size_t v = voice_state_.size();
    const std::size_t s = noise_state_.size();
    model_.input_layer.compute(std::span<float>(dense_out_.data(), i), features);
    model_.voice_gru.compute(voice_state_, std::span<const float>(dense_out_.data(), i));
    model_.voice_output.compute(std::span<float>(&voice, 1), voice_state_);

    std::copy_n(dense_out_.data(), i, concat_.data());
    std::copy(voice_state_.begin(), voice_state_.end(), concat_.data() + i);
    std::copy(features.begin(), features.end(), concat_.data() + i + v);
    model_.noise_gru.compute(noise_state_, std::span<const float>(concat_.data(), i + v + kFeatureCount));

    std::copy(voice_state_.begin(), voice_state_.end(), concat_.data());
    std::copy(noise_state_.begin(), noise_state_.end(), concat_.data() + v);
    std::copy(features.begin(), features.end(), concat_.data() + v + s);
    model_.gain_gru.compute(gain_state_, std::span<const float>(concat_.data(), v + s + kFeatureCount));

    model_.gain_output.compute(gains, gain_state_);
}

} // namespace dravel_audio_filter_noise_cancelling::nnnoiseless
