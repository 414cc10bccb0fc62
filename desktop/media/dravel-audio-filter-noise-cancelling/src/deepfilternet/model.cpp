#include "deepfilternet/inference.hpp"

namespace dravel_audio_filter_noise_cancelling::deepfilternet {

struct ModelState {
    std::size_t hop_size = 0;
    std::size_t channels = 0;
    std::size_t delay = 0;
};

DeepFilterModel::DeepFilterModel(std::unique_ptr<ModelState> state) : state_(std::move(state)) {}
DeepFilterModel::DeepFilterModel(DeepFilterModel&&) noexcept = default;
DeepFilterModel& DeepFilterModel::operator=(DeepFilterModel&&) noexcept = default;
DeepFilterModel::~DeepFilterModel() = default;

dravel_error::Result<DeepFilterModel> DeepFilterModel::create(DeepFilterModelFiles, const DeepFilterRunParams&)
{
    return dravel_error::fail("DeepFilterNet inference is not available in this build");
}

DeepFilterModel DeepFilterModel::clone() const { return DeepFilterModel(std::make_unique<ModelState>(*state_)); }

dravel_error::Result<float> DeepFilterModel::process_frame(std::span<const float>, std::span<float>)
{
    return dravel_error::fail("DeepFilterNet inference is not available in this build");
}

std::size_t DeepFilterModel::hop_size() const { return state_->hop_size; }
std::size_t DeepFilterModel::channels() const { return state_->channels; }
std::size_t DeepFilterModel::delay_samples() const { return state_->delay; }

} // namespace dravel_audio_filter_noise_cancelling::deepfilternet
