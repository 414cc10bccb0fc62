#pragma once

// The DeepFilterNet denoiser: the model archive, the three streaming
// inference graphs and the per-frame processing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

// An INI document: named sections of key/value pairs in file order.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string* get(std::string_view key) const;
};

struct IniDocument {
    std::vector<IniSection> sections;
    const IniSection* section(std::string_view name) const;
};

// Parses INI text: [section] headers, key = value (or key: value) lines,
// ; and # comments, values optionally in double quotes with backslash escapes.
dravel_error::Result<IniDocument> parse_ini(std::string_view text);

struct DeepFilterModelFiles {
    std::vector<std::uint8_t> encoder_model;
    std::vector<std::uint8_t> erb_decoder_model;
    std::vector<std::uint8_t> df_decoder_model;
    IniDocument config;
};

// Reads the gzip-compressed tar archive "deepfilternet.tar.gz" from memory.
dravel_error::Result<DeepFilterModelFiles> read_model_archive(std::span<const std::uint8_t> bytes);

float norm_alpha_from_tau(std::uint64_t sr, std::uint64_t hop_size, float tau);

enum class MaskReduction : std::uint8_t { None = 0, Max = 1, Mean = 2 };

struct DeepFilterRunParams {
    std::uint64_t channels = 1;
    bool use_post_filter = false;
    float post_filter_factor = 0.02f;
    float attenuation_limit_db = 100.0f;
    float lsnr_min_db = -10.0f;
    float lsnr_max_erb_db = 30.0f;
    float lsnr_max_df_db = 20.0f;
    MaskReduction mask_reduction = MaskReduction::Mean;
};

struct ModelState;

// A ready-to-run model: the kept one in the shared slot, and one clone per
// stream. A clone shares only the immutable sessions and FFT plans.
class DeepFilterModel {
public:
    static dravel_error::Result<DeepFilterModel> create(DeepFilterModelFiles files, const DeepFilterRunParams& params);

    DeepFilterModel(DeepFilterModel&&) noexcept;
    DeepFilterModel& operator=(DeepFilterModel&&) noexcept;
    ~DeepFilterModel();

    DeepFilterModel clone() const;

    // One hop per channel: noisy and output are [channels x hop_size], row
    // after row. Returns the frame's local SNR in dB (-15 for a skipped
    // near-silent frame, 35 for a pass-through frame).
    dravel_error::Result<float> process_frame(std::span<const float> noisy, std::span<float> output);

    std::size_t hop_size() const;
    std::size_t channels() const;
    // Samples by which the output lags the input.
    std::size_t delay_samples() const;

    ModelState& state() { return *state_; }
    const ModelState& state() const { return *state_; }

private:
    explicit DeepFilterModel(std::unique_ptr<ModelState> state);
    std::unique_ptr<ModelState> state_;
};

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
