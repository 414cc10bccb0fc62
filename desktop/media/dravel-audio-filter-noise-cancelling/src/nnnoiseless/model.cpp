#include "nnnoiseless/model.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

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

// out[k] += sum over j < m of w[j * stride + k] * x[j], for k < n, adding the
// terms in j order: the same roundings as one scalar loop per output. Blocks
// of four registers of outputs stay in registers for the whole pass over j.
template <class Lanes>
[[gnu::always_inline]] inline void add_products_with(float* out, const float* w, std::size_t stride, const float* x,
                                                     std::size_t m, std::size_t n)
{
    constexpr std::size_t L = sizeof(Lanes) / sizeof(float);
    // Loads and stores go through memcpy (no alignment is assumed); no
    // helper returns a vector, so the plain build keeps its calling
    // convention.
    std::size_t k = 0;
    for (; k + 4 * L <= n; k += 4 * L) {
        Lanes a0, a1, a2, a3;
        std::memcpy(&a0, out + k, sizeof a0);
        std::memcpy(&a1, out + k + L, sizeof a1);
        std::memcpy(&a2, out + k + 2 * L, sizeof a2);
        std::memcpy(&a3, out + k + 3 * L, sizeof a3);
        for (std::size_t j = 0; j < m; ++j) {
            const float* row = w + j * stride + k;
            Lanes r0, r1, r2, r3;
            std::memcpy(&r0, row, sizeof r0);
            std::memcpy(&r1, row + L, sizeof r1);
            std::memcpy(&r2, row + 2 * L, sizeof r2);
            std::memcpy(&r3, row + 3 * L, sizeof r3);
            const Lanes xs = Lanes{} + x[j];
            a0 += r0 * xs;
            a1 += r1 * xs;
            a2 += r2 * xs;
            a3 += r3 * xs;
        }
        std::memcpy(out + k, &a0, sizeof a0);
        std::memcpy(out + k + L, &a1, sizeof a1);
        std::memcpy(out + k + 2 * L, &a2, sizeof a2);
        std::memcpy(out + k + 3 * L, &a3, sizeof a3);
    }
    for (; k + L <= n; k += L) {
        Lanes a;
        std::memcpy(&a, out + k, sizeof a);
        for (std::size_t j = 0; j < m; ++j) {
            Lanes row;
            std::memcpy(&row, w + j * stride + k, sizeof row);
            a += row * (Lanes{} + x[j]);
        }
        std::memcpy(out + k, &a, sizeof a);
    }
    for (; k < n; ++k) {
        float a = out[k];
        for (std::size_t j = 0; j < m; ++j) a += w[j * stride + k] * x[j];
        out[k] = a;
    }
}

// Eight lanes where the processor has AVX2 (not FMA: a fused multiply-add
// would round differently from the plain path).
[[gnu::target("avx2")]] void add_products_avx2(float* out, const float* w, std::size_t stride, const float* x,
                                               std::size_t m, std::size_t n)
{
    add_products_with<float __attribute__((vector_size(32)))>(out, w, stride, x, m, n);
}

void add_products_sse(float* out, const float* w, std::size_t stride, const float* x, std::size_t m, std::size_t n)
{
    add_products_with<float __attribute__((vector_size(16)))>(out, w, stride, x, m, n);
}

void add_products(float* out, const float* w, std::size_t stride, const float* x, std::size_t m, std::size_t n)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        add_products_avx2(out, w, stride, x, m, n);
    } else {
        add_products_sse(out, w, stride, x, m, n);
    }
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
    layer.prepare();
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
    layer.prepare();
    return true;
}

} // namespace

float tanh_approx(float x)
{
    if (!(x < 8.0f)) return 1.0f;  // also NaN
    if (x <= -8.0f) return -1.0f;
    const float a = std::fabs(x);
    // a >= 0 here, so truncation is the floor.
    const auto i = static_cast<std::size_t>(25.0f * a + 0.5f);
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

void DenseLayer::prepare()
{
    bias_values.assign(bias.begin(), bias.end());
    input_values.assign(input_weights.begin(), input_weights.end());
}

void DenseLayer::compute(std::span<float> output, std::span<const float> input) const
{
    if (bias_values.size() != bias.size() || input_values.size() != input_weights.size()) {
        DenseLayer prepared = *this;
        prepared.prepare();
        prepared.compute(output, input);
        return;
    }
    const std::size_t n = neuron_count;
    const std::size_t m = std::min(input_count, input.size());
    std::copy_n(bias_values.data(), n, output.data());
    add_products(output.data(), input_values.data(), n, input.data(), m, n);
    for (std::size_t k = 0; k < n; ++k) output[k] = activate(activation, output[k] / 256.0f);
}

void GruLayer::prepare()
{
    auto widen = [](const std::vector<std::int8_t>& v) { return std::vector<float>(v.begin(), v.end()); };
    bias_values = widen(bias);
    input_values = widen(input_weights);
    recurrent_values = widen(recurrent_weights);
}

// Row by row: every output adds its terms in the same order as a dot product
// per output would (bias, inputs, then the recurrent terms), so the results
// are the same to the bit, while the inner loops run over contiguous memory.
void GruLayer::compute(std::span<float> state, std::span<const float> input) const
{
    if (bias_values.size() != bias.size() || input_values.size() != input_weights.size() ||
        recurrent_values.size() != recurrent_weights.size()) {
        GruLayer prepared = *this;
        prepared.prepare();
        prepared.compute(state, input);
        return;
    }
    const std::size_t n = neuron_count;
    const std::size_t n3 = 3 * n;
    const std::size_t m = std::min(input_count, input.size());
    std::array<float, 3 * kMaxLayerWidth> sums;
    std::array<float, kMaxLayerWidth> z, r, rh{};
    std::copy_n(bias_values.data(), n3, sums.data());
    add_products(sums.data(), input_values.data(), n3, input.data(), m, n3);
    // Update and reset gates first: the candidate's recurrent terms need r.
    add_products(sums.data(), recurrent_values.data(), n3, state.data(), n, 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        z[i] = sigmoid_approx(sums[i] / 256.0f);
        r[i] = sigmoid_approx(sums[n + i] / 256.0f);
        rh[i] = r[i] * state[i];
    }
    float* candidate = sums.data() + 2 * n;
    add_products(candidate, recurrent_values.data() + 2 * n, n3, rh.data(), n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const float c = activate(activation, candidate[i] / 256.0f);
        state[i] = z[i] * state[i] + (1.0f - z[i]) * c;
    }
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
