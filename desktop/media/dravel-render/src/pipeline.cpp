#include <dravel_render/pipeline.hpp>

#include <cmath>
#include <limits>

#include <dravel_render/animation.hpp>
#include <dravel_render/draw.hpp>
#include <dravel_render/layout.hpp>
#include <dravel_render/loading.hpp>

#include "text.hpp"

namespace dravel_render::video {

namespace {

namespace tf = pipeline::transformers;

dravel_error::Result<void> run_transformers(const pipeline::PipelineContext& cx, pipeline::Frame& frame,
                                            dravel_gl::Canvas& canvas)
{
    if (auto r = tf::load::load_layers(cx, frame); !r) return r;
    tf::load::preserve_missing_layers(cx, frame);
    tf::load::load_exiting_layers(cx, frame);
    tf::load::load_cursor(cx, frame);
    tf::load::load_backgrounds(cx, frame);
    if (auto r = tf::layout::calculate_layout::calculate_layout(cx, frame); !r) return r;
    tf::animate::apply_screen_zoom(cx, frame);
    tf::animate::animate_layers(cx, frame);
    tf::animate::place_cursor(cx, frame);
    tf::animate::animate_cursor(cx, frame);
    tf::animate::hide_layers_under_cursor(cx, frame);
    tf::animate::animate_layer_opacity(cx, frame);
    if (auto r = tf::render::render_background(cx, frame, canvas); !r) return r;
    if (auto r = tf::render::render_layers(cx, frame, canvas); !r) return r;
    return tf::render::render_cursor(cx, frame, canvas);
}

} // namespace

std::int32_t render_extent(std::uint32_t size, float scale)
{
    float v = static_cast<float>(size) / scale;
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

dravel_error::Result<std::unique_ptr<VideoPipeline>> VideoPipeline::create(VideoRendererConfig config)
{
    std::unique_ptr<VideoPipeline> p(new VideoPipeline());
    p->W_ = render_extent(config.width, config.render_scale);
    p->H_ = render_extent(config.height, config.render_scale);
    p->sources_ = std::make_unique<pipeline::source::VideoSourceManager>(config.decode_scale, config.decoder_factory);
    auto surface = pipeline::surface::SurfaceManager::create(p->W_, p->H_);
    if (!surface) return dravel_error::fail(surface.error());
    p->surface_ = std::move(*surface);
    p->config_ = std::move(config);
    return p;
}

dravel_error::Result<RenderedVideoFrame> VideoPipeline::render(const timeline::Timeline& timeline,
                                                               std::uint32_t frame_index)
{
    double t = static_cast<double>(frame_index) / static_cast<double>(config_.frame_rate);
    pipeline::PipelineContext cx;
    cx.timeline = &timeline;
    cx.source_manager = sources_.get();
    cx.frame_rate = static_cast<double>(config_.frame_rate);
    cx.previous_frame = previous_frame_ ? &*previous_frame_ : nullptr;
    cx.width = config_.width;
    cx.height = config_.height;
    cx.render_scale = config_.render_scale;
    cx.W = W_;
    cx.H = H_;
    cx.skip_transitions = skip_transitions;

    pipeline::Frame frame(t);
    dravel_gl::Canvas& canvas = surface_->canvas();
    if (auto r = run_transformers(cx, frame, canvas); !r)
        return dravel_error::fail(
            r.error().context("Failed to run render transformations at time " + detail::seconds_text(t)));
    auto sample = surface_->read_frame(config_.allocator);
    if (!sample) return dravel_error::fail(sample.error());
    RenderedVideoFrame out{std::move(*sample), pipeline::metadata_of(frame, W_, H_)};
    previous_frame_ = std::move(frame);
    return out;
}

dravel_error::Result<std::unique_ptr<VideoRenderer>> VideoRenderer::create(VideoRendererConfig config)
{
    std::uint32_t rate = config.frame_rate;
    auto p = VideoPipeline::create(std::move(config));
    if (!p) return dravel_error::fail(p.error());
    auto r = std::make_unique<VideoRenderer>();
    r->pipeline = std::move(*p);
    r->frame_rate = rate;
    return r;
}

dravel_error::Result<std::optional<RenderedVideoFrame>> VideoRenderer::render(const timeline::Timeline& timeline,
                                                                              double duration)
{
    double t = static_cast<double>(frame_index) / static_cast<double>(frame_rate);
    if (t >= duration) return std::optional<RenderedVideoFrame>{};
    auto frame = pipeline->render(timeline, frame_index);
    if (!frame) return dravel_error::fail(frame.error().context("Failed to render video frame"));
    if (frame_rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return dravel_error::fail("out of range integral type conversion attempted");
    frame->sample = dravel_sample::with_time(frame->sample, {static_cast<std::int64_t>(frame_index),
                                                             static_cast<std::int32_t>(frame_rate)});
    ++frame_index;
    return std::optional<RenderedVideoFrame>(std::move(*frame));
}

} // namespace dravel_render::video
