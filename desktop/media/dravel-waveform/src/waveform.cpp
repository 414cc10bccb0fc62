#include "dravel_waveform/waveform.hpp"

#include <cmath>
#include <limits>

#include <dravel_decode/decoder.hpp>

namespace dravel_waveform {

namespace {

std::uint8_t quantise(float e)
{
    const float v = (e + 1.0f) * 127.5f;
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Yields the decoded mono values block by block.
class Reader {
public:
    explicit Reader(dravel_decode::Decoder& decoder) : decoder_(decoder) {}

    // The values not read yet of the current block; empty at the end.
    std::span<const float> values()
    {
        while (pos_ >= current_.size()) {
            if (done_) return {};
            auto s = decoder_.next_sample();
            // A decoding error ends the waveform with what was computed.
            if (!s || std::holds_alternative<dravel_decode::End>(*s)) {
                done_ = true;
                return {};
            }
            auto* audio = std::get_if<dravel_sample::AudioSampleHandle>(&*s);
            if (!audio) continue;
            block_ = *audio;
            current_ = block_->data().contents();
            pos_ = 0;
            if (current_.empty()) {
                done_ = true;
                return {};
            }
        }
        return current_.subspan(pos_);
    }
    void consume(std::size_t n) { pos_ += n; }

private:
    dravel_decode::Decoder& decoder_;
    dravel_sample::AudioSampleHandle block_;
    std::span<const float> current_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

} // namespace

std::uint64_t bucket_size(float pps)
{
    const float t = 16000.0f / pps;
    if (!(t > 0.0f)) return 0;
    if (t >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

std::uint8_t min_byte(float minimum) { return quantise(std::pow(minimum + 1.0f, 3.0f) - 1.0f); }
std::uint8_t max_byte(float maximum) { return quantise(1.0f - std::pow(1.0f - maximum, 3.0f)); }

dravel_error::Result<std::vector<std::uint8_t>> compute_waveform(WaveformArgs args)
{
    dravel_decode::DecoderOptions options;
    options.path = args.path;
    options.audio.channel_layout = dravel_sample::AudioSampleChannelLayout::mono();
    options.audio.sample_rate = 16000;
    auto decoder = dravel_decode::create_decoder(std::move(options));
    if (!decoder) return dravel_error::fail(decoder.error().context("unable to open decoder"));

    std::vector<std::uint8_t> out;
    const std::uint64_t t = bucket_size(args.pps);
    if (t == 0) return out;
    Reader reader(**decoder);
    constexpr float kStartMin = std::numeric_limits<float>::max();
    constexpr float kStartMax = std::numeric_limits<float>::lowest();
    while (true) {
        float lo = kStartMin, hi = kStartMax;
        std::uint64_t n = 0;
        while (n < t) {
            auto values = reader.values();
            if (values.empty()) break;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(values.size(), t - n));
            for (std::size_t i = 0; i < take; ++i) {
                const float v = values[i];
                // NaN compares false both ways and leaves the bucket unchanged.
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            reader.consume(take);
            n += take;
        }
        if (lo == kStartMin && hi == kStartMax) break;
        out.push_back(min_byte(lo));
        out.push_back(max_byte(hi));
        if (n < t) break;
    }
    return out;
}

} // namespace dravel_waveform
