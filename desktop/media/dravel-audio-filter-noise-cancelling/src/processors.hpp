#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <dravel_audio_filter/buffer.hpp>

#include "deepfilternet/inference.hpp"
#include "nnnoiseless/denoiser.hpp"
#include "nnnoiseless/model.hpp"

namespace dravel_audio_filter_noise_cancelling::detail {

inline constexpr std::size_t kHop = 480;

// A shared, lazily filled model holder. A load that failed with an exception
// poisons it: every later read then fails.
template <class Model>
struct Slot {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<Model> model;
    std::atomic<std::size_t> loads{0};
};

struct RnnSlot : Slot<nnnoiseless::DenoiseModel> {};
struct DeepFilterSlot : Slot<deepfilternet::DeepFilterModel> {};

// The unprocessed input, delayed by a denoiser's latency, for the strength
// blend: the denoised hop and this hop then describe the same instant.
class DelayLine {
public:
    explicit DelayLine(std::size_t delay) : line_(delay + kHop, 0.0f) {}
    // Appends one hop; returns the hop that lies `delay` samples back.
    std::span<const float> push(std::span<const float, kHop> hop)
    {
        std::copy(line_.begin() + kHop, line_.end(), line_.begin());
        std::copy(hop.begin(), hop.end(), line_.end() - kHop);
        return std::span<const float>(line_.data(), kHop);
    }
    std::size_t delay() const { return line_.size() - kHop; }

private:
    std::vector<float> line_;
};

// D = D * strength + delayed * (1 - strength), unless strength >= 0.99.
void blend(std::span<float> denoised, std::span<const float> delayed, float strength);

class RnnProcessor {
public:
    RnnProcessor(std::filesystem::path weights_path, std::shared_ptr<RnnSlot> slot);
    dravel_audio_filter::ReadResult process(dravel_audio_filter::FilterBuffer& buffer, std::span<float> destination,
                                            float strength);

private:
    dravel_error::Result<void> load();

    std::filesystem::path weights_path_;
    std::optional<nnnoiseless::DenoiseModel> model_;
    std::shared_ptr<RnnSlot> slot_;
    std::unique_ptr<nnnoiseless::RnnDenoiser> denoiser_;
    std::array<float, kHop> input_{};
    std::array<float, kHop> scaled_input_{};
    std::array<float, kHop> output_{};
    DelayLine raw_{kHop};
};

class DeepFilterProcessor {
public:
    DeepFilterProcessor(std::filesystem::path archive_path, std::shared_ptr<DeepFilterSlot> slot);
    dravel_audio_filter::ReadResult process(dravel_audio_filter::FilterBuffer& buffer, std::span<float> destination,
                                            float strength);

private:
    dravel_error::Result<void> load();

    std::filesystem::path archive_path_;
    std::optional<deepfilternet::DeepFilterModel> model_;
    std::shared_ptr<DeepFilterSlot> slot_;
    std::array<float, kHop> input_{};
    std::array<float, kHop> output_{};
    std::optional<DelayLine> raw_;
};

// Reads a whole file; the error names the path.
dravel_error::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

} // namespace dravel_audio_filter_noise_cancelling::detail
