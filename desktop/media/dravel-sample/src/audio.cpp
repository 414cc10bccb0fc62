#include <cmath>

#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>

#include "dravel_sample/sample.hpp"

namespace dravel_sample {

using dravel_error::Result;
using dravel_shared_pool::SharedBufferView;

std::span<const float> AudioSampleData::contents() const { return sample_->data_contents(); }
std::optional<SharedBufferRef> AudioSampleData::shared_ref() const { return sample_->data_shared_ref(); }

float peak_of(std::span<const float> contents)
{
    float peak = 0.0f;
    for (float v : contents) {
        if (std::isnan(v)) continue;
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

float AudioSample::peak() const { return peak_of(data_contents()); }

VecAudioSample::VecAudioSample(std::uint32_t sample_rate, AudioSampleChannelLayout layout, Time time,
                               std::uint64_t samples, std::vector<float> contents)
    : sample_rate_(sample_rate), layout_(layout), time_(time), samples_(samples), contents_(std::move(contents))
{
}

namespace {

class PacketAudioSample final : public AudioSample {
public:
    PacketAudioSample(AudioSamplePacket packet, std::optional<SharedBufferView> view)
        : packet_(std::move(packet)), view_(std::move(view))
    {
        const bool shared = std::holds_alternative<SharedBufferRef>(packet_.data);
        if (shared != view_.has_value()) dravel_error::fatal("Unexpected data type");
    }
    std::uint32_t sample_rate() const override { return packet_.sample_rate; }
    AudioSampleChannelLayout channel_layout() const override { return packet_.channel_layout; }
    Time time() const override { return packet_.time; }
    std::uint64_t samples() const override { return packet_.samples; }
    std::span<const float> data_contents() const override
    {
        if (const auto* owned = std::get_if<std::vector<float>>(&packet_.data)) return *owned;
        // The data start 4 bytes into a page-aligned mapping, so they are
        // float-aligned; x86-64 stores floats little-endian as sent.
        const auto bytes = view_->as_slice();
        return {reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)};
    }
    std::optional<SharedBufferRef> data_shared_ref() const override
    {
        if (!view_) return std::nullopt;
        return view_->shared_ref();
    }

private:
    AudioSamplePacket packet_;
    std::optional<SharedBufferView> view_;
};

class RetimedAudioSample final : public AudioSample {
public:
    RetimedAudioSample(AudioSampleHandle inner, Time time) : inner_(std::move(inner)), time_(time) {}
    std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
    AudioSampleChannelLayout channel_layout() const override { return inner_->channel_layout(); }
    Time time() const override { return time_; }
    std::uint64_t samples() const override { return inner_->samples(); }
    std::span<const float> data_contents() const override { return inner_->data_contents(); }
    std::optional<SharedBufferRef> data_shared_ref() const override { return inner_->data_shared_ref(); }

private:
    AudioSampleHandle inner_;
    Time time_;
};

} // namespace

AudioSamplePacket AudioSamplePacket::from_sample(const AudioSample& sample)
{
    AudioSamplePacket packet;
    packet.sample_rate = sample.sample_rate();
    packet.channel_layout = sample.channel_layout();
    packet.time = sample.time();
    packet.samples = sample.samples();
    const auto data = sample.data();
    if (auto ref = data.shared_ref()) {
        packet.data = *ref;
    } else {
        const auto contents = data.contents();
        packet.data = std::vector<float>(contents.begin(), contents.end());
    }
    return packet;
}

Result<AudioSampleHandle> AudioSamplePacket::into_sample(const dravel_shared_pool::ConsumerPool& pool) &&
{
    if (const auto* ref = std::get_if<SharedBufferRef>(&data)) {
        auto view = pool.get(*ref);
        if (!view) return dravel_error::fail(view.error());
        if (!*view) return dravel_error::fail("Shared buffer not found");
        return AudioSampleHandle(std::make_shared<PacketAudioSample>(std::move(*this), std::move(**view)));
    }
    DRAVEL_WARN("dravel_sample::audio::serialization", "Using inefficient owned data deserialization");
    return AudioSampleHandle(std::make_shared<PacketAudioSample>(std::move(*this), std::nullopt));
}

AudioSampleHandle with_time(AudioSampleHandle sample, Time time)
{
    return std::make_shared<RetimedAudioSample>(std::move(sample), time);
}

} // namespace dravel_sample
