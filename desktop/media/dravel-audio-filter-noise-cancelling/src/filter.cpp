#include "dravel_audio_filter_noise_cancelling/filter.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>

#include <dravel_log/log.hpp>

#include "processors.hpp"

namespace dravel_audio_filter_noise_cancelling {

namespace {
constexpr const char* kTarget = "dravel_audio_filter_noise_cancelling";
constexpr std::size_t kPassThroughFrames = 1024;
constexpr float kMinStrength = 0.05f;
} // namespace

namespace detail {

dravel_error::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return dravel_error::fail(dravel_error::Error::from_errno(errno, "Failed to read " + dravel_error::quoted_path(path)));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        return dravel_error::fail(dravel_error::Error::from_errno(err, "Failed to read " + dravel_error::quoted_path(path)));
    }
    return bytes;
}

void blend(std::span<float> denoised, std::span<const float> delayed, float strength)
{
    if (strength >= 0.99f) return;
    for (std::size_t i = 0; i < denoised.size(); ++i) denoised[i] = denoised[i] * strength + delayed[i] * (1.0f - strength);
}

namespace {

// Fills the processor's own model from the shared slot, reading and building
// the file first when no stream has yet. The lock is held throughout, so
// streams that start together wait and then copy.
template <class Model, class Build, class Copy>
dravel_error::Result<void> load_shared(Slot<Model>& slot, std::optional<Model>& own, const std::filesystem::path& path,
                                       Build build, Copy copy)
{
    std::lock_guard lock(slot.mutex);
    if (slot.poisoned) return dravel_error::fail("Poisoned lock");
    if (slot.model) {
        own.emplace(copy(*slot.model));
        return {};
    }
    try {
        auto bytes = read_file(path);
        if (!bytes) return dravel_error::Unexpected(std::move(bytes.error()));
        dravel_error::Result<Model> model = build(*bytes);
        if (!model) return dravel_error::Unexpected(std::move(model.error()));
        own.emplace(copy(*model));
        slot.model.emplace(std::move(*model));
        slot.loads.fetch_add(1, std::memory_order_relaxed);
        return {};
    } catch (const std::exception& e) {
        slot.poisoned = true;
        return dravel_error::fail(std::string("Failed to load model: ") + e.what());
    }
}

// Pads a short hop with zeros; the read's own result is returned.
dravel_audio_filter::ReadResult read_hop(dravel_audio_filter::FilterBuffer& buffer, std::span<float, kHop> input)
{
    auto r = buffer.read(kHop, 1, input);
    if (r && !r->is_end() && r->frames < kHop) std::fill(input.begin() + static_cast<std::ptrdiff_t>(r->frames), input.end(), 0.0f);
    return r;
}

} // namespace

RnnProcessor::RnnProcessor(std::filesystem::path weights_path, std::shared_ptr<RnnSlot> slot)
    : weights_path_(std::move(weights_path)), slot_(std::move(slot))
{
}

dravel_error::Result<void> RnnProcessor::load()
{
    return load_shared(
        *slot_, model_, weights_path_,
        [](const std::vector<std::uint8_t>& bytes) -> dravel_error::Result<nnnoiseless::DenoiseModel> {
            auto m = nnnoiseless::DenoiseModel::from_bytes(bytes);
            if (!m) return dravel_error::fail("Could not load model from bytes");
            return std::move(*m);
        },
        [](const nnnoiseless::DenoiseModel& m) { return m; });
}

dravel_audio_filter::ReadResult RnnProcessor::process(dravel_audio_filter::FilterBuffer& buffer,
                                                      std::span<float> destination, float strength)
{
    if (!model_) {
        if (auto r = load(); !r) return dravel_error::Unexpected(std::move(r.error()));
    }
    if (!denoiser_) denoiser_ = std::make_unique<nnnoiseless::RnnDenoiser>(*model_);
    auto r = read_hop(buffer, input_);
    if (!r || r->is_end()) return r;
    for (std::size_t i = 0; i < kHop; ++i) scaled_input_[i] = input_[i] * 32767.0f;
    (void)denoiser_->process_frame(output_, scaled_input_);
    for (std::size_t i = 0; i < kHop; ++i) destination[i] = output_[i] / 32767.0f;
    // The denoiser lags by one hop, so the raw hop before this one lines up.
    blend(destination.first(kHop), raw_.push(input_), strength);
    return r;
}

DeepFilterProcessor::DeepFilterProcessor(std::filesystem::path archive_path, std::shared_ptr<DeepFilterSlot> slot)
    : archive_path_(std::move(archive_path)), slot_(std::move(slot))
{
}

dravel_error::Result<void> DeepFilterProcessor::load()
{
    auto r = load_shared(
        *slot_, model_, archive_path_,
        [](const std::vector<std::uint8_t>& bytes) -> dravel_error::Result<deepfilternet::DeepFilterModel> {
            auto files = deepfilternet::read_model_archive(bytes);
            if (!files) return dravel_error::Unexpected(std::move(files.error()));
            deepfilternet::DeepFilterRunParams params;
            params.channels = 1;
            params.use_post_filter = false;
            params.post_filter_factor = 0.02f;
            params.attenuation_limit_db = 100.0f;
            params.lsnr_min_db = -10.0f;
            params.lsnr_max_erb_db = 30.0f;
            params.lsnr_max_df_db = 20.0f;
            params.mask_reduction = deepfilternet::MaskReduction::Mean;
            auto model = deepfilternet::DeepFilterModel::create(std::move(*files), params);
            if (model && model->hop_size() != kHop) {
                return dravel_error::fail(fmt::format("DeepFilterNet model hop size is {}, expected {}", model->hop_size(), kHop));
            }
            return model;
        },
        [](const deepfilternet::DeepFilterModel& m) { return m.clone(); });
    if (r && !raw_) raw_.emplace(model_->delay_samples());
    return r;
}

dravel_audio_filter::ReadResult DeepFilterProcessor::process(dravel_audio_filter::FilterBuffer& buffer,
                                                             std::span<float> destination, float strength)
{
    if (!model_) {
        if (auto r = load(); !r) return dravel_error::Unexpected(std::move(r.error()));
    }
    auto r = read_hop(buffer, input_);
    if (!r || r->is_end()) return r;
    output_.fill(0.0f);
    auto frame = model_->process_frame(input_, output_);
    if (!frame) return dravel_error::Unexpected(std::move(frame.error()));
    std::copy(output_.begin(), output_.end(), destination.begin());
    // The deep filter lags by several hops: blend with the raw input from as
    // far back, or the two would comb-filter the voice.
    blend(destination.first(kHop), raw_->push(input_), strength);
    return r;
}

} // namespace detail

NoiseCancellingModels NoiseCancellingModels::create(std::optional<std::filesystem::path> deepfilternet_path,
                                                    std::optional<std::filesystem::path> rnn_path)
{
    const std::filesystem::path folder = std::filesystem::path("desktop") / "media" /
                                         "dravel-audio-filter-noise-cancelling" / "models";
    NoiseCancellingModels m;
    m.deepfilternet_path_ = deepfilternet_path ? std::move(*deepfilternet_path) : folder / kDeepFilterFile;
    m.rnn_path_ = rnn_path ? std::move(*rnn_path) : folder / kRnnFile;
    DRAVEL_INFO(kTarget, "Loading DeepFilterNet model from {}", dravel_error::quoted_path(m.deepfilternet_path_));
    DRAVEL_INFO(kTarget, "Loading NnNoiseless model from {}", dravel_error::quoted_path(m.rnn_path_));
    m.deepfilternet_slot_ = std::make_shared<detail::DeepFilterSlot>();
    m.rnn_slot_ = std::make_shared<detail::RnnSlot>();
    return m;
}

std::unique_ptr<NoiseCancellingAudioFilter> NoiseCancellingModels::create_filter(
    std::unique_ptr<dravel_audio_filter::AudioSource> source) const
{
    return std::unique_ptr<NoiseCancellingAudioFilter>(new NoiseCancellingAudioFilter(
        std::make_unique<detail::DeepFilterProcessor>(deepfilternet_path_, deepfilternet_slot_),
        std::make_unique<detail::RnnProcessor>(rnn_path_, rnn_slot_), std::move(source)));
}

std::size_t NoiseCancellingModels::deepfilternet_loads() const
{
    return deepfilternet_slot_->loads.load(std::memory_order_relaxed);
}

std::size_t NoiseCancellingModels::rnn_loads() const { return rnn_slot_->loads.load(std::memory_order_relaxed); }

NoiseCancellingAudioFilter::NoiseCancellingAudioFilter(std::unique_ptr<detail::DeepFilterProcessor> deep_filter,
                                                       std::unique_ptr<detail::RnnProcessor> rnn,
                                                       std::unique_ptr<dravel_audio_filter::AudioSource> source)
    : deep_filter_(std::move(deep_filter)), rnn_(std::move(rnn)), buffer_(std::move(source))
{
}

NoiseCancellingAudioFilter::~NoiseCancellingAudioFilter() = default;

void NoiseCancellingAudioFilter::set_mode(bool use_rnn) { use_rnn_ = use_rnn; }

void NoiseCancellingAudioFilter::set_strength(float strength)
{
    if (strength < 0.0f || strength > 1.0f) {
        DRAVEL_WARN(kTarget, "NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, clamping");
        strength = std::clamp(strength, 0.0f, 1.0f);
    }
    strength_ = strength;
}

dravel_error::Result<void> NoiseCancellingAudioFilter::seek(std::int64_t target) { return buffer_.seek(target); }

dravel_audio_filter::ReadResult NoiseCancellingAudioFilter::read(std::size_t channels, std::span<float> destination)
{
    // NaN compares false, so it denoises, as a stored NaN strength does.
    if (strength_ < kMinStrength) return buffer_.read(kPassThroughFrames, channels, destination);
    if (channels != 1) {
        DRAVEL_WARN(kTarget, "NoiseCancellingAudioFilter only supports mono audio, skipping noise cancelling");
        return buffer_.read(kPassThroughFrames, channels, destination);
    }
    if (destination.size() < detail::kHop) {
        return dravel_error::fail(fmt::format("Buffer is too small. Requested {} samples, but buffer only has size {}",
                                              detail::kHop, destination.size()));
    }
    if (use_rnn_) return rnn_->process(buffer_, destination, strength_);
    return deep_filter_->process(buffer_, destination, strength_);
}

} // namespace dravel_audio_filter_noise_cancelling
