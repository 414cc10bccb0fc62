#include "dravel_muxer/muxer.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include <dravel_decode/decoder.hpp>
#include <dravel_encode/encoder.hpp>
#include <dravel_log/log.hpp>

namespace dravel_muxer {

namespace {

using dravel_decode::DecodedSample;
using dravel_error::Result;
using dravel_error::fail;
using dravel_sample::AudioSampleHandle;
using dravel_sample::VideoSampleHandle;

constexpr const char* kTarget = "dravel_muxer";

double seconds(const dravel_time::Time& t) { return t.timescale == 0 ? 0.0 : static_cast<double>(t.value) / t.timescale; }

dravel_time::Duration to_duration(double offset)
{
    const double whole = std::floor(offset);
    auto nanos = static_cast<std::uint32_t>(std::llround((offset - whole) * 1e9));
    auto secs = static_cast<std::uint64_t>(whole);
    if (nanos >= 1'000'000'000u) {
        ++secs;
        nanos -= 1'000'000'000u;
    }
    return {secs, nanos};
}

struct Input {
    std::unique_ptr<dravel_decode::Decoder> decoder;
    double start_offset = 0.0;
    double remaining = 0.0;
    bool ended = false;
};

template <class Handle>
struct Source : Input {
    std::optional<Handle> pending;

    // The next sample of this input's kind at or after the offset, re-timed so
    // that the offset is 0; nullopt at the end.
    Result<std::optional<Handle>> next()
    {
        while (true) {
            auto s = decoder->next_sample();
            if (!s) return fail(s.error());
            if (std::holds_alternative<dravel_decode::End>(*s)) return std::optional<Handle>{};
            auto* sample = std::get_if<Handle>(&*s);
            if (!sample) continue;  // the other kind
            if (seconds((*sample)->time()) < start_offset) continue;
            auto shifted = (*sample)->time().checked_sub_duration(to_duration(start_offset));
            if (!shifted) return fail(shifted.error());
            return std::optional<Handle>(dravel_sample::with_time(*sample, *shifted));
        }
    }
};

Result<void> open_input(Input& input, const MuxerInput& source, dravel_decode::DecoderOptions options)
{
    auto decoder = dravel_decode::create_decoder(std::move(options));
    if (!decoder) return fail(decoder.error());
    input.decoder = std::move(*decoder);
    const double duration = input.decoder->duration();
    if (!(source.start_offset >= 0.0)) return fail("Start offset must be non-negative");
    input.start_offset = source.start_offset;
    input.remaining = duration - source.start_offset;
    return {};
}

} // namespace

Result<void> mux(MuxerOptions options)
{
    std::optional<Source<AudioSampleHandle>> audio;
    std::optional<Source<VideoSampleHandle>> video;

    if (options.audio_input) {
        DRAVEL_INFO(kTarget, "Loading audio decoder for path {}", options.audio_input->path.string());
        dravel_decode::DecoderOptions d;
        d.path = options.audio_input->path;
        d.audio.channel_layout = dravel_sample::AudioSampleChannelLayout::stereo();
        d.audio.sample_rate = 48000;
        auto opened = open_input(audio.emplace(), *options.audio_input, std::move(d));
        if (!opened) return opened;
    }
    if (options.video_input) {
        DRAVEL_INFO(kTarget, "Loading video decoder for path {}", options.video_input->path.string());
        dravel_decode::DecoderOptions d;
        d.path = options.video_input->path;
        d.video.output_formats = {dravel_sample::VideoSampleFormat::NV12, dravel_sample::VideoSampleFormat::RGBA,
                                  dravel_sample::VideoSampleFormat::BGRA};
        auto opened = open_input(video.emplace(), *options.video_input, std::move(d));
        if (!opened) return opened;
    }

    DRAVEL_INFO(kTarget, "Creating encoder for path {}", options.output_path.string());
    dravel_encode::EncoderOptions e;
    e.path = options.output_path;
    e.video = video.has_value();
    e.fragmented = false;
    e.quality = dravel_encode::EncoderQuality::High;
    if (audio) e.audio = video ? dravel_encode::AudioCodec::Aac : dravel_encode::AudioCodec::Wav;
    auto encoder = dravel_encode::create_encoder(std::move(e));
    if (!encoder) return fail(encoder.error());

    const double a_total = audio ? audio->remaining : 0.0;
    const double v_total = video ? video->remaining : 0.0;
    double total = std::isnan(a_total) ? v_total : std::isnan(v_total) ? a_total : std::max(a_total, v_total);

    DRAVEL_INFO(kTarget, "Starting muxing for output path {}", options.output_path.string());
    auto timer = std::chrono::steady_clock::now();

    while (true) {
        if (audio && !audio->ended && !audio->pending) {
            auto s = audio->next();
            if (!s) return fail(s.error());
            if (*s) audio->pending = std::move(*s);
            else audio->ended = true;
        }
        if (video && !video->ended && !video->pending) {
            auto s = video->next();
            if (!s) return fail(s.error());
            if (*s) video->pending = std::move(*s);
            else video->ended = true;
        }
        const bool has_audio = audio && audio->pending;
        const bool has_video = video && video->pending;
        double current = 0.0;
        Result<void> sent;
        if (has_audio && has_video) {
            const double at = seconds((*audio->pending)->time());
            const double vt = seconds((*video->pending)->time());
            current = std::min(at, vt);
            if (vt > at) {
                sent = (*encoder)->send_audio_sample(std::move(*audio->pending));
                audio->pending.reset();
            } else {
                sent = (*encoder)->send_video_sample(std::move(*video->pending));
                video->pending.reset();
            }
        } else if (has_audio) {
            current = seconds((*audio->pending)->time());
            sent = (*encoder)->send_audio_sample(std::move(*audio->pending));
            audio->pending.reset();
        } else if (has_video) {
            current = seconds((*video->pending)->time());
            sent = (*encoder)->send_video_sample(std::move(*video->pending));
            video->pending.reset();
        } else {
            return (*encoder)->finish();
        }
        if (!sent) return sent;

        const auto now = std::chrono::steady_clock::now();
        if (now - timer >= std::chrono::milliseconds(500)) {
            timer = now;
            // Nothing left to do counts as done.
            const float fraction =
                total > 0.0 ? static_cast<float>(std::min(1.0, current / total)) : 1.0f;
            if (options.progress) {
                auto r = options.progress->send(fraction);
                if (!r) return fail("Failed to send muxing progress: no receiver is left");
            }
            DRAVEL_INFO(kTarget, "Progress with muxing: {:.2f}% ({:.2f}s / {:.2f}s)", fraction * 100.0f, current, total);
        }
    }
}

} // namespace dravel_muxer
