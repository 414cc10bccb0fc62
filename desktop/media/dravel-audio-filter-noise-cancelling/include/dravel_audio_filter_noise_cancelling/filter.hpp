#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <dravel_audio_filter/buffer.hpp>
#include <dravel_audio_filter/source.hpp>

namespace dravel_audio_filter_noise_cancelling {

namespace detail {
struct RnnSlot;
struct DeepFilterSlot;
class RnnProcessor;
class DeepFilterProcessor;
} // namespace detail

class NoiseCancellingAudioFilter;

// The two denoisers' models, shared by every filter made from one instance:
// each model file is read and built once, on the first denoised read that
// needs it, under the slot's lock; every stream then runs its own copy.
// Copies of this object share the same slots.
class NoiseCancellingModels {
public:
    static constexpr const char* kDeepFilterFile = "deepfilternet.tar.gz";
    static constexpr const char* kRnnFile = "nnnoiseless.rnn";

    // A path not given defaults to the file in the component's models folder,
    // relative to the working directory. No file is read here.
    static NoiseCancellingModels create(std::optional<std::filesystem::path> deepfilternet_path,
                                        std::optional<std::filesystem::path> rnn_path);

    // A filter over the clip's source (mono, 48 kHz for the denoisers), with
    // strength 0 (audio passes untouched) and the RNN denoiser selected.
    std::unique_ptr<NoiseCancellingAudioFilter> create_filter(std::unique_ptr<dravel_audio_filter::AudioSource> source) const;

    const std::filesystem::path& deepfilternet_path() const { return deepfilternet_path_; }
    const std::filesystem::path& rnn_path() const { return rnn_path_; }

    // How often each model file has been read and built (for tests and logs).
    std::size_t deepfilternet_loads() const;
    std::size_t rnn_loads() const;

private:
    std::filesystem::path deepfilternet_path_;
    std::shared_ptr<detail::DeepFilterSlot> deepfilternet_slot_;
    std::filesystem::path rnn_path_;
    std::shared_ptr<detail::RnnSlot> rnn_slot_;
};

// Removes background noise from one mono 48 kHz stream, with the fast RNN
// denoiser (mode Speed) or the DeepFilterNet denoiser (mode Quality). The
// strength blends the denoised audio with the unprocessed audio delayed by
// the same amount as the denoiser's output, so the two line up; below 0.05 the
// audio passes untouched, 1,024 frames per read.
//
// One thread at a time (the audio graph's); calls never nest. A denoised read
// writes one 480-frame hop, so the destination must hold 480 samples, and
// reports the position and frame count of the input it read (the denoiser's
// delay is not compensated). Each processor keeps its state while the other
// is selected, while the strength is low and across seeks.
class NoiseCancellingAudioFilter final : public dravel_audio_filter::AudioSource {
public:
    ~NoiseCancellingAudioFilter() override;

    // true: RNN denoiser (Speed); false: DeepFilterNet (Quality).
    void set_mode(bool use_rnn);
    // Clamped to 0..1 with a warning; NaN is stored as given.
    void set_strength(float strength);
    float strength() const { return strength_; }
    bool use_rnn() const { return use_rnn_; }

    dravel_error::Result<void> seek(std::int64_t target) override;
    dravel_audio_filter::ReadResult read(std::size_t channels, std::span<float> destination) override;

private:
    friend class NoiseCancellingModels;
    NoiseCancellingAudioFilter(std::unique_ptr<detail::DeepFilterProcessor> deep_filter,
                               std::unique_ptr<detail::RnnProcessor> rnn,
                               std::unique_ptr<dravel_audio_filter::AudioSource> source);

    std::unique_ptr<detail::DeepFilterProcessor> deep_filter_;
    std::unique_ptr<detail::RnnProcessor> rnn_;
    dravel_audio_filter::FilterBuffer buffer_;
    float strength_ = 0.0f;
    bool use_rnn_ = true;
};

} // namespace dravel_audio_filter_noise_cancelling
