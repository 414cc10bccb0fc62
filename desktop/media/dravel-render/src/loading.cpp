#include <dravel_render/loading.hpp>

#include <future>
#include <system_error>
#include <vector>

#include <dravel_log/log.hpp>
#include <dravel_render/sources.hpp>

#include "text.hpp"

namespace dravel_render::video::pipeline::transformers::load {

namespace {

namespace rtl = dravel_render::timeline;
using dravel_render::detail::seconds_text;

constexpr std::string_view kLayersTarget = "dravel_render::video::pipeline::transformers::load::load_layers";
constexpr std::string_view kPreserveTarget =
    "dravel_render::video::pipeline::transformers::load::preserve_missing_layers";
constexpr std::string_view kBackgroundsTarget =
    "dravel_render::video::pipeline::transformers::load::load_backgrounds";
constexpr double kKeep = 0.5;

// The layout kind at t, or nothing after logging why.
const rtl::LayoutKind* layout_kind_at(const PipelineContext& context, double t, std::string_view target,
                                      rtl::Shared<rtl::LayoutSegment>& hold)
{
    hold = context.timeline->layout_at(t);
    if (!hold) {
        DRAVEL_WARN(target, "Unable to find layout at time {}", seconds_text(t));
        return nullptr;
    }
    if (!hold->kind) {
        DRAVEL_WARN(target, "Unable to find layout kind at time {}", seconds_text(t));
        return nullptr;
    }
    return &*hold->kind;
}

} // namespace

CursorInfo cursor_info_at(const cursor_track::CursorTrack& track, double m)
{
    return {track.smoothed_position_at(m + 0.6), track.raw_position_at(m + 0.06), track.is_clicking_at(m),
            track.cursor_kind_at(m)};
}

CursorImageKind cursor_image_for(std::uint8_t shape)
{
    if (shape == 2) return CursorImageKind::MacIBeam;
    if (shape == 1) return CursorImageKind::MacPointingHand;
    return CursorImageKind::MacArrow;
}

dravel_error::Result<std::optional<Layer>> load_layer(const PipelineContext& context, std::string_view id, double t)
{
    auto segment = context.timeline->video_segment_at(id, t);
    if (!segment) {
        DRAVEL_WARN(kLayersTarget, "Unable to find clip at time {} for layer {}", seconds_text(t), id);
        return std::optional<Layer>{};
    }
    auto source = context.source_manager->get_or_create(segment->kind);
    if (!source) {
        // Not cached: the next frame asks again, and a copy of the layer
        // may stand in meanwhile.
        DRAVEL_WARN(kLayersTarget, "Failed to get source for layer {} at time {}: {}", id, seconds_text(t),
                    source.error().chain_text());
        return std::optional<Layer>{};
    }
    double m = segment->media_time_at(t);
    auto sample = (*source)->frame_at(m);
    if (!sample) {
        DRAVEL_WARN(kLayersTarget, "Failed to get sample at time {} for clip {}. Error: {}", seconds_text(m),
                    rtl::debug_text(*segment), sample.error().chain_text());
        return std::optional<Layer>{};
    }
    Layer layer;
    layer.id = std::string(id);
    layer.sample = std::move(*sample);
    layer.loaded_at = t;
    layer.mirrored = segment->mirrored;
    if (auto vl = context.timeline->video_layer(id)) layer.content_kind = vl->content_kind;
    if (auto* video = (*source)->video_source()) {
        layer.synthetic_cursor = video->requires_synthetic_cursor();
        if (video->cursor()) layer.cursor_focus = cursor_info_at(*video->cursor(), m);
    }
    const Layer* previous = context.previous_frame ? context.previous_frame->layer(id) : nullptr;
    float start = !context.previous_frame || previous ? 1.0f : 0.0f;
    layer.opacity = AnimatedValue::at(start);
    if (previous) layer.last_zoom_time = previous->last_zoom_time;
    layer.target_crop = {0, 0, static_cast<float>(layer.sample->width()), static_cast<float>(layer.sample->height())};
    return std::optional<Layer>(std::move(layer));
}

dravel_error::Result<void> load_layers(const PipelineContext& context, Frame& frame)
{
    rtl::Shared<rtl::LayoutSegment> hold;
    const rtl::LayoutKind* kind = layout_kind_at(context, frame.time, kLayersTarget, hold);
    if (!kind) return {};
    auto ids = rtl::layer_ids(*kind);
    // The layers load together: each waits on its own source's decoder, so
    // the waits overlap. The first layer loads on this thread.
    using Loaded = dravel_error::Result<std::optional<Layer>>;
    std::vector<std::future<Loaded>> others;
    for (std::size_t i = 1; i < ids.size(); ++i) {
        auto load = [&context, id = ids[i], t = frame.time] { return load_layer(context, id, t); };
        try {
            others.push_back(std::async(std::launch::async, load));
        } catch (const std::system_error&) {
            others.push_back(std::async(std::launch::deferred, load));  // no thread to spare: in turn
        }
    }
    std::vector<Loaded> loaded;
    if (!ids.empty()) loaded.push_back(load_layer(context, ids[0], frame.time));
    for (auto& f : others) loaded.push_back(f.get());
    for (auto& layer : loaded) {
        if (!layer) return dravel_error::fail(layer.error());
        if (*layer) frame.layers.push_back(std::move(**layer));
    }
    return {};
}

void preserve_missing_layers(const PipelineContext& context, Frame& frame)
{
    if (!context.previous_frame) return;
    rtl::Shared<rtl::LayoutSegment> hold;
    const rtl::LayoutKind* kind = layout_kind_at(context, frame.time, kPreserveTarget, hold);
    if (!kind) return;
    auto ids = rtl::layer_ids(*kind);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (frame.layer(ids[i])) continue;
        const Layer* previous = context.previous_frame->layer(ids[i]);
        if (!previous || frame.time - previous->loaded_at > kKeep) continue;
        Layer copy = *previous;
        auto at = frame.layers.end();
        if (i + 1 < ids.size()) {
            for (auto it = frame.layers.begin(); it != frame.layers.end(); ++it) {
                if (it->id == ids[i + 1]) {
                    at = it;
                    break;
                }
            }
        }
        frame.layers.insert(at, std::move(copy));
    }
}

void load_exiting_layers(const PipelineContext& context, Frame& frame)
{
    if (!context.previous_frame) return;
    for (const auto& previous : context.previous_frame->layers) {
        if (frame.layer(previous.id)) continue;
        if (previous.loaded_at > frame.time || frame.time - previous.loaded_at >= kKeep) continue;
        Layer copy = previous;
        copy.target_opacity = 0.0f;
        frame.layers.insert(frame.layers.begin(), std::move(copy));
    }
}

void load_cursor(const PipelineContext& context, Frame& frame)
{
    const Layer* host = nullptr;
    for (const auto& l : frame.layers) {
        if (l.synthetic_cursor && l.cursor_focus) {
            host = &l;
            break;
        }
    }
    if (!host) return;
    CursorImageKind kind = cursor_image_for(host->cursor_focus->shape);
    auto source = context.source_manager->get_or_create_cursor(kind);
    if (!source) return;
    auto image = (*source)->frame_at(0);
    if (!image) return;
    FrameCursor c;
    c.layer = host->id;
    c.opacity = AnimatedValue::at(1.0f);
    c.position_transition =
        host->cursor_focus->clicking ? transition::Spring{35, 2.2f, 0.1f} : transition::Spring{15, 1.8f, 0.1f};
    c.size_transition = transition::Spring{14, 1.5f, 0.1f};
    c.opacity_transition = transition::Linear{3.3333333f};
    c.rotation_transition = transition::Spring{2, 0.5f, 0.1f};
    c.image = std::move(*image);
    c.image_kind = kind;
    c.position = host->cursor_focus->position;
    c.clicking = host->cursor_focus->clicking;
    c.target_rotation = 0.0f;
    c.target_opacity = 1.0f;
    frame.cursor = std::move(c);
}

void load_backgrounds(const PipelineContext& context, Frame& frame)
{
    auto segment = context.timeline->background_at(frame.time);
    if (!segment) return;
    if (context.previous_frame && !context.previous_frame->backgrounds.empty()) {
        const auto& last = context.previous_frame->backgrounds.back();
        if (last.kind == segment->kind) {
            frame.backgrounds.push_back({segment->kind, last.sample});
            return;
        }
    }
    auto* image = std::get_if<rtl::background_kind::Image>(&segment->kind);
    if (!image) {
        frame.backgrounds.push_back({segment->kind, nullptr});
        return;
    }
    auto source = context.source_manager->get_or_create(rtl::video_kind::Image{image->path});
    if (!source) {
        DRAVEL_ERROR(kBackgroundsTarget, "Failed to get source for background image {}. Error: {}",
                     rtl::debug_text(image->path), source.error().chain_text());
        frame.backgrounds.push_back({segment->kind, nullptr});
        return;
    }
    auto sample = (*source)->frame_at(0);
    if (!sample) {
        DRAVEL_ERROR(kBackgroundsTarget, "Failed to get sample for background image {} from source. Error: {}",
                     rtl::debug_text(image->path), sample.error().chain_text());
        frame.backgrounds.push_back({segment->kind, nullptr});
        return;
    }
    frame.backgrounds.push_back({segment->kind, std::move(*sample)});
}

} // namespace dravel_render::video::pipeline::transformers::load
