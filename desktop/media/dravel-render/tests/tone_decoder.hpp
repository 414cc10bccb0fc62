#pragma once

// Synthetic media for the audio tests: a constant level in blocks of 1,024
// samples at the asked rate, seeks landing on the first block at or after
// the time, and a record of every seek.

#include <cmath>
#include <memory>
#include <vector>

#include <dravel_decode/decoder.hpp>
#include <dravel_render/audio.hpp>

namespace render_test {

struct ToneLog {
    std::vector<double> seeks;
};

class ToneDecoder final : public dravel_decode::Decoder {
public:
    ToneDecoder(double length, float level, std::uint32_t rate, std::shared_ptr<ToneLog> log)
        : total_(static_cast<std::int64_t>(std::llround(length * rate))), level_(level), rate_(rate), log_(std::move(log))
    {
    }
    dravel_error::Result<void> seek(double time) override
    {
        log_->seeks.push_back(time);
        auto at = static_cast<std::int64_t>(std::ceil(time * rate_ - 1e-9));
        pos_ = (at + 1023) / 1024 * 1024;
        return {};
    }
    dravel_error::Result<dravel_decode::DecodedSample> next_sample() override
    {
        if (pos_ >= total_) return dravel_decode::DecodedSample{dravel_decode::End{}};
        auto n = static_cast<std::uint64_t>(std::min<std::int64_t>(1024, total_ - pos_));
        auto block = std::make_shared<const dravel_sample::VecAudioSample>(
            rate_, dravel_sample::AudioSampleChannelLayout::mono(), dravel_sample::Time{pos_, static_cast<std::int32_t>(rate_)},
            n, std::vector<float>(n, level_));
        pos_ += static_cast<std::int64_t>(n);
        return dravel_decode::DecodedSample{dravel_sample::AudioSampleHandle(block)};
    }
    double duration() const override { return static_cast<double>(total_) / rate_; }
    bool has_video() const override { return false; }
    bool has_audio() const override { return true; }
    void log_diagnostics() const override {}

private:
    std::int64_t total_;
    std::int64_t pos_ = 0;
    float level_;
    std::uint32_t rate_;
    std::shared_ptr<ToneLog> log_;
};

// Files named "<level>.tone" are `length` seconds at that level.
inline dravel_render::audio::DecoderFactory tone_factory(std::shared_ptr<ToneLog> log, double length = 10.0)
{
    return [log, length](const std::filesystem::path& path, std::uint32_t rate,
                         std::uint32_t) -> dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>> {
        float level = std::stof(path.stem().string());
        return std::unique_ptr<dravel_decode::Decoder>(std::make_unique<ToneDecoder>(length, level, rate, log));
    };
}

} // namespace render_test
