#include "dravel_audio_filter_volume/volume.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace dravel_audio_filter_volume {

VolumeFilter::VolumeFilter(std::unique_ptr<dravel_audio_filter::AudioSource> source) : source_(std::move(source)) {}

void VolumeFilter::set_volume(float volume)
{
#ifndef NDEBUG
    assert(!reading_.load(std::memory_order_relaxed) && "VolumeFilter volume set during a read");
#endif
    gain_ = std::pow(10.0f, volume / 10.0f);
}

dravel_error::Result<void> VolumeFilter::seek(std::int64_t target) { return source_->seek(target); }

dravel_audio_filter::ReadResult VolumeFilter::read(std::size_t channels, std::span<float> destination)
{
#ifndef NDEBUG
    reading_.store(true, std::memory_order_relaxed);
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false, std::memory_order_relaxed); }
    } done{reading_};
#endif
    auto r = source_->read(channels, destination);
    if (!r || r->is_end()) return r;
    const float gain = gain_;
    if (gain > 0.999f && gain < 1.001f) return r;
    const std::size_t n = std::min(r->frames * channels, destination.size());
    for (std::size_t i = 0; i < n; ++i) destination[i] *= gain;
    return r;
}

} // namespace dravel_audio_filter_volume
