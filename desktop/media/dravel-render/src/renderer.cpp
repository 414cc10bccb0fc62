#include <dravel_render/renderer.hpp>

#include <cmath>
#include <limits>

#include <dravel_log/log.hpp>

#include "text.hpp"

namespace dravel_render::renderer {

namespace {
constexpr std::string_view kVideoTarget = "dravel_render::video";
constexpr std::string_view kAudioTarget = "dravel_render::audio";
} // namespace

std::uint32_t to_u32(double v)
{
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint64_t to_u64(double v)
{
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

dravel_error::Result<std::unique_ptr<Renderer>> Renderer::create(RendererConfig config)
{
    std::unique_ptr<Renderer> r(new Renderer());
    if (config.kind != RendererKind::Audio) {
        video::VideoRendererConfig v;
        v.allocator = config.allocator;
        v.frame_rate = config.frame_rate;
        v.width = config.width;
        v.height = config.height;
        v.render_scale = config.render_scale;
        v.decode_scale = config.decode_scale;
        v.decoder_factory = config.video_decoder_factory;
        auto created = video::VideoRenderer::create(std::move(v));
        if (!created) return dravel_error::fail(created.error());
        r->video_ = std::move(*created);
    }
    if (config.kind != RendererKind::Video) {
        audio::AudioRendererConfig a;
        a.deep_filter_model_path = config.deep_filter_model_path;
        a.denoiser_model_path = config.denoiser_model_path;
        a.allocator = config.allocator;
        a.sample_rate = config.sample_rate;
        a.stereo = config.stereo;
        a.prefer_speed = config.prefer_speed;
        a.decoder_factory = config.audio_decoder_factory;
        auto created = audio::AudioRenderer::create(std::move(a));
        if (!created) return dravel_error::fail(created.error());
        r->audio_ = std::move(*created);
    }
    return r;
}

std::optional<double> Renderer::duration() const
{
    if (!timeline_) return std::nullopt;
    return timeline_->second;
}

void Renderer::set_timeline(timeline::Timeline timeline)
{
    double d = 0;
    for (const auto& l : timeline.video)
        d = std::max(d, l->segments.empty() ? 0.0 : l->segments.back()->segment_end_time);
    for (const auto& l : timeline.audio)
        d = std::max(d, l->segments.empty() ? 0.0 : l->segments.back()->segment_end_time);
    timeline_.emplace(std::move(timeline), d);
}

void Renderer::seek(double time)
{
    if (video_) {
        double t = time;
        if (t < 0) {
            DRAVEL_WARN(kVideoTarget, "Time must be >= 0 for rendering, but received {}", detail::seconds_text(t));
            t = 0;
        }
        video_->frame_index = to_u32(static_cast<double>(video_->frame_rate) * t);
        video_->pipeline->reset();
    }
    if (audio_) {
        double t = time;
        if (t < 0) {
            DRAVEL_WARN(kAudioTarget, "Time must be >= 0 for audio decoding, but received {}", detail::seconds_text(t));
            t = 0;
        }
        audio_->position = to_u64(static_cast<double>(audio_->sample_rate) * t);
    }
}

dravel_error::Result<std::optional<video::RenderedVideoFrame>> Renderer::render_video()
{
    if (!video_) return dravel_error::fail("Video renderer is not enabled");
    if (!timeline_) return dravel_error::fail("Unable to render video without a timeline");
    return video_->render(timeline_->first, timeline_->second);
}

dravel_error::Result<dravel_sample::VideoSampleHandle> Renderer::render_video_frame_for_export()
{
    auto frame = render_video();
    if (!frame) return dravel_error::fail(frame.error());
    if (!*frame) return dravel_sample::VideoSampleHandle{};
    return std::move((*frame)->sample);
}

dravel_error::Result<dravel_sample::AudioSampleHandle> Renderer::render_audio()
{
    if (!audio_) return dravel_error::fail("Audio renderer is not enabled");
    if (!timeline_) return dravel_error::fail("Unable to render audio without a timeline");
    auto block = audio_->render(timeline_->first, timeline_->second);
    if (!block) return dravel_error::fail(block.error());
    return dravel_sample::AudioSampleHandle(*block);
}

dravel_error::Result<std::optional<RenderOutput>> Renderer::render_next()
{
    using Out = std::optional<RenderOutput>;
    auto video_piece = [&]() -> dravel_error::Result<Out> {
        auto s = render_video_frame_for_export();
        if (!s) return dravel_error::fail(s.error());
        if (!*s) return Out{};
        return Out{RenderOutput{std::move(*s)}};
    };
    auto audio_piece = [&]() -> dravel_error::Result<Out> {
        auto s = render_audio();
        if (!s) return dravel_error::fail(s.error());
        if (!*s) return Out{};
        return Out{RenderOutput{std::move(*s)}};
    };
    if (!video_ && !audio_) return dravel_error::fail("At least one renderer (video or audio) must be enabled");
    if (!audio_) return video_piece();
    if (!video_) return audio_piece();
    double v = static_cast<double>(video_->frame_index) / static_cast<double>(video_->frame_rate);
    double a = static_cast<double>(audio_->position) / static_cast<double>(audio_->sample_rate);
    if (v > a) {
        auto got = audio_piece();
        if (!got || *got) return got;
        return video_piece();
    }
    auto got = video_piece();
    if (!got || *got) return got;
    return audio_piece();
}

} // namespace dravel_render::renderer
