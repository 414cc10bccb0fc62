#include "dravel_vad/silero.hpp"

#include <algorithm>
#include <system_error>

namespace dravel_vad::silero {

namespace {

const std::string kInputs[] = {"input", "sr", "h", "c"};

dravel_error::Result<std::span<const float>> find(const std::vector<dravel_onnx::Tensor>& outputs,
                                                  const std::vector<std::string>& names, const std::string& name,
                                                  std::size_t at_least)
{
    for (std::size_t i = 0; i < names.size() && i < outputs.size(); ++i) {
        if (names[i] != name) continue;
        auto data = outputs[i].floats();
        if (!data || data->size() < at_least) break;
        return *data;
    }
    return dravel_error::fail("Failed to get " + name);
}

} // namespace

SileroVad::SileroVad(dravel_onnx::Session session) : session_(std::move(session)), state_(std::make_unique<State>()) {}

dravel_error::Result<SileroVad> SileroVad::create(const std::filesystem::path& model_path)
{
    std::error_code ec;
    (void)std::filesystem::status(model_path, ec);
    if (ec || !std::filesystem::exists(model_path, ec)) {
        return dravel_error::fail("Model path does not exist: " + model_path.string());
    }
    dravel_onnx::SessionOptions options;
    options.optimization_level = 99;
    options.intra_op_threads = 1;
    options.inter_op_threads = 1;
    auto session = dravel_onnx::Session::from_file(model_path, options);
    if (!session) return dravel_error::Unexpected(session.error());
    return SileroVad(std::move(*session));
}

dravel_error::Result<std::vector<dravel_interval_utils::Interval>> SileroVad::detect(std::span<const float> samples)
{
    using dravel_interval_utils::to_ticks;
    std::vector<dravel_interval_utils::Interval> ranges;
    bool in_speech = false;
    dravel_interval_utils::Interval open{};
    State& s = *state_;

    static constexpr std::int64_t kWindowShape[] = {1, static_cast<std::int64_t>(kWindow)};
    static constexpr std::int64_t kStateShape[] = {2, 1, 64};
    // The published model takes the rate as a scalar.
    auto input = dravel_onnx::Tensor::over(std::span<float>(s.window), kWindowShape);
    auto rate = dravel_onnx::Tensor::over(std::span<std::int64_t>(s.rate), std::span<const std::int64_t>());
    auto h = dravel_onnx::Tensor::over(std::span<float>(s.h), kStateShape);
    auto c = dravel_onnx::Tensor::over(std::span<float>(s.c), kStateShape);
    if (!input) return dravel_error::Unexpected(input.error());
    if (!rate) return dravel_error::Unexpected(rate.error());
    if (!h) return dravel_error::Unexpected(h.error());
    if (!c) return dravel_error::Unexpected(c.error());
    const dravel_onnx::Tensor* inputs[] = {&*input, &*rate, &*h, &*c};
    const auto& names = session_.output_names();

    for (std::size_t index = 0, at = 0; at < samples.size(); ++index, at += kWindow) {
        const std::size_t n = std::min(kWindow, samples.size() - at);
        std::fill(s.window.begin(), s.window.end(), 0.0f);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, s.window.begin());

        auto outputs = session_.run(kInputs, inputs);
        if (!outputs) return dravel_error::Unexpected(outputs.error());
        auto hn = find(*outputs, names, "hn", s.h.size());
        if (!hn) return dravel_error::Unexpected(hn.error());
        auto cn = find(*outputs, names, "cn", s.c.size());
        if (!cn) return dravel_error::Unexpected(cn.error());
        std::copy_n(hn->begin(), s.h.size(), s.h.begin());
        std::copy_n(cn->begin(), s.c.size(), s.c.begin());
        auto p = find(*outputs, names, "output", 1);
        if (!p) return dravel_error::Unexpected(p.error());
        const float probability = (*p)[0];

        const double start = static_cast<double>(index) * static_cast<double>(kWindow) / static_cast<double>(kSampleRate);
        const double end = start + 0.03;
        if (probability > kThreshold) {
            if (!in_speech) {
                open = {to_ticks(start), to_ticks(end)};
                in_speech = true;
            } else {
                open.end = to_ticks(end);
            }
        } else if (in_speech) {
            ranges.push_back(open);
            in_speech = false;
        }
    }
    if (in_speech) ranges.push_back(open);
    return ranges;
}

} // namespace dravel_vad::silero
