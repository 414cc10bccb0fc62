#pragma once

// The audio half: 1,024-sample blocks of 48 kHz mono mixed from the audio
// layers of a render timeline. Every media file is read through its graph
// (decoder, then the clean-up filters), cached in decoded blocks by its
// source, faded in and out over the first and last 20 ms of each segment,
// laid side by side per layer and summed over layers with no limiting (a
// sum may leave -1..1; whoever converts to integers clamps).
//
// One thread at a time: a renderer's audio half, its sources and graphs are
// used only from its render loop's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <dravel_audio_filter/source.hpp>
#include <dravel_audio_filter_noise_cancelling/filter.hpp>
#include <dravel_error/error.hpp>
#include <dravel_render/surface.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_decode {
class Decoder;
}
namespace dravel_audio_filter_volume {
class VolumeFilter;
}

namespace dravel_render::audio {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
inline constexpr std::size_t kBlockValues = 8192;

// Interleaved f32 values: `sample_count` per channel.
class AudioFrame final : public dravel_sample::AudioSample {
public:
    // Zero-filled, in a pool buffer when there is an allocator.
    static dravel_error::Result<AudioFrame> create(std::uint64_t sample_count, std::uint32_t channels,
                                                   const std::optional<dravel_shared_pool::ProducerPool>& allocator);
    AudioFrame(AudioFrame&&) = default;
    AudioFrame& operator=(AudioFrame&&) = default;

    std::uint32_t sample_rate() const override { return sample_rate_; }
    dravel_sample::AudioSampleChannelLayout channel_layout() const override;
    dravel_sample::Time time() const override { return time_; }
    std::uint64_t samples() const override { return sample_count_; }
    std::span<const float> data_contents() const override;
    std::optional<dravel_sample::SharedBufferRef> data_shared_ref() const override;

    std::span<float> values();
    std::uint32_t channels() const { return channels_; }
    // The storage's value count over the channel count.
    std::uint64_t stored_samples() const;

    // Copies the first `count` samples of `source` to this frame from `offset` on.
    dravel_error::Result<void> copy_from(const AudioFrame& source, std::uint64_t offset, std::uint64_t count);
    // Adds `other` value by value (no clamping).
    dravel_error::Result<void> add(const AudioFrame& other);

    void set_time(dravel_sample::Time t) { time_ = t; }
    void set_sample_rate(std::uint32_t r) { sample_rate_ = r; }

private:
    AudioFrame() = default;
    FrameBytes data_;
    std::uint64_t sample_count_ = 0;
    std::uint32_t channels_ = 1;
    dravel_sample::Time time_{0, 1};
    std::uint32_t sample_rate_ = 48000;
};

using dravel_audio_filter::AudioRead;

using DecoderFactory =
    std::function<dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>>(const std::filesystem::path&,
                                                                               std::uint32_t sample_rate,
                                                                               std::uint32_t channels)>;
DecoderFactory ffmpeg_decoder_factory();

using NoiseCancellingModels = dravel_audio_filter_noise_cancelling::NoiseCancellingModels;

// A media file's chain: its decoder at 48 kHz, the noise-cancelling filter
// and the volume filter, pulled from the volume end.
class AudioGraph {
public:
    static dravel_error::Result<std::unique_ptr<AudioGraph>> create(const std::filesystem::path& path,
                                                                    std::uint32_t sample_rate, std::uint32_t channels,
                                                                    const NoiseCancellingModels& models,
                                                                    bool prefer_speed, const DecoderFactory& factory);
    ~AudioGraph();
    // Applies changed filter settings (the only place they reach the
    // filters), then seeks the chain.
    dravel_error::Result<void> seek(std::int64_t sample_time, const timeline::AudioFilters& filters);
    dravel_audio_filter::ReadResult read(std::span<float> buffer);

private:
    AudioGraph() = default;
    std::unique_ptr<dravel_audio_filter::AudioSource> output_;
    dravel_audio_filter_noise_cancelling::NoiseCancellingAudioFilter* noise_ = nullptr;  // inside output_
    dravel_audio_filter_volume::VolumeFilter* volume_ = nullptr;                   // = output_
    std::uint32_t channels_ = 1;
    bool prefer_speed_ = false;
    std::optional<float> volume_applied_, strength_applied_;
    std::optional<timeline::NoiseCancellingMode> mode_applied_;
};

struct CachedFrame {
    std::int64_t time = 0;
    std::vector<float> data = std::vector<float>(kBlockValues);
    std::uint64_t sample_count = 0;
    timeline::AudioFilters filters;
};

// One media file's samples by range, from cached decoded blocks.
class AudioSource {
public:
    AudioSource(std::unique_ptr<AudioGraph> graph, std::int32_t timescale, std::uint32_t channels);
    // (end - start) samples of the range, zero where the media has none.
    dravel_error::Result<std::vector<float>> samples_in_range(dravel_sample::Time start, dravel_sample::Time end,
                                                              const timeline::AudioFilters& filters);
    std::size_t seeks() const { return seeks_; }

private:
    std::deque<std::shared_ptr<CachedFrame>> cache_;
    std::unique_ptr<AudioGraph> graph_;
    std::int32_t timescale_;
    std::uint32_t channels_;
    bool end_of_stream_ = false;
    std::size_t seeks_ = 0;
};

class AudioSourceManager {
public:
    // The models load lazily, on the first denoised read that needs them.
    AudioSourceManager(std::uint32_t sample_rate, std::uint32_t channels, bool prefer_speed,
                       NoiseCancellingModels models, DecoderFactory factory = ffmpeg_decoder_factory(),
                       Clock clock = {});
    // Nullptr stands for the silence source of segments without media.
    dravel_error::Result<AudioSource*> get_source(const std::filesystem::path& path);

private:
    struct Entry {
        std::unique_ptr<AudioSource> source;
        std::chrono::steady_clock::time_point last_used;
    };
    std::uint32_t sample_rate_;
    std::uint32_t channels_;
    bool prefer_speed_;
    NoiseCancellingModels models_;
    DecoderFactory factory_;
    Clock clock_;
    std::map<std::filesystem::path, Entry> sources_;
};

struct AudioRendererConfig {
    std::optional<std::filesystem::path> deep_filter_model_path;
    std::optional<std::filesystem::path> denoiser_model_path;
    std::optional<dravel_shared_pool::ProducerPool> allocator;
    std::uint32_t sample_rate = 48000;
    bool stereo = false;
    bool prefer_speed = false;
    DecoderFactory decoder_factory = ffmpeg_decoder_factory();
    Clock clock;
};

class AudioPipeline {
public:
    AudioPipeline(AudioRendererConfig config);
    // The mixed samples of [start, end) (sample-rate timescale).
    dravel_error::Result<AudioFrame> frame_in_range(dravel_sample::Time start, dravel_sample::Time end,
                                                    const timeline::Timeline& timeline);

private:
    AudioSourceManager sources_;
    std::optional<dravel_shared_pool::ProducerPool> allocator_;
    std::uint32_t sample_rate_;
};

class AudioRenderer {
public:
    static dravel_error::Result<std::unique_ptr<AudioRenderer>> create(AudioRendererConfig config);
    // The next block from `position`, at most 1,024 samples; nothing at the end.
    dravel_error::Result<std::shared_ptr<const AudioFrame>> render(const timeline::Timeline& timeline,
                                                                   double duration);

    std::unique_ptr<AudioPipeline> pipeline;
    std::uint64_t position = 0;
    std::uint32_t sample_rate = 48000;
};

} // namespace dravel_render::audio
