#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_interval_utils/interval.hpp>
#include <dravel_onnx/onnx.hpp>

namespace dravel_vad::silero {

// Finds the stretches of speech in 16 kHz mono audio with the Silero VAD
// model (the version with inputs "input", "sr", "h", "c"), one 30 ms window per
// run. The recurrent state carries from window to window and from call to
// call; only a new detector starts from zero. One thread at a time.
class SileroVad {
public:
    static constexpr std::size_t kSampleRate = 16000;
    static constexpr std::size_t kWindow = 480;
    static constexpr float kThreshold = 0.2f;

    static dravel_error::Result<SileroVad> create(const std::filesystem::path& model_path);

    // Speech ranges in ticks, in time order and disjoint. A last short window
    // is padded with zeros. On error nothing found so far is returned; the
    // state keeps what the last completed run left.
    dravel_error::Result<std::vector<dravel_interval_utils::Interval>> detect(std::span<const float> samples);

    SileroVad(SileroVad&&) noexcept = default;
    SileroVad& operator=(SileroVad&&) noexcept = default;

private:
    explicit SileroVad(dravel_onnx::Session session);

    dravel_onnx::Session session_;
    // Held on the heap so tensors over them survive moves of the detector.
    struct State {
        std::array<float, 2 * 64> h{};
        std::array<float, 2 * 64> c{};
        std::array<float, kWindow> window{};
        std::array<std::int64_t, 1> rate{static_cast<std::int64_t>(kSampleRate)};
    };
    std::unique_ptr<State> state_;
};

} // namespace dravel_vad::silero
