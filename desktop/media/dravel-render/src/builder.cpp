#include <dravel_render/builder.hpp>

#include <dravel_log/log.hpp>
#include <dravel_timeline_ops/resolve.hpp>

#include "text.hpp"

namespace dravel_render::builder {

namespace {

namespace ds = dravel_store;
namespace rtl = dravel_render::timeline;
namespace resolve = dravel_store::store::project::timeline::resolve;
using dravel_render::detail::seconds_text;

constexpr std::string_view kTarget = "dravel::shared::timeline::render";

double seconds(resolve::Tick t) { return static_cast<double>(t) / 10000.0; }

class RefGuard final : public ProjectGuard {
public:
    explicit RefGuard(const ds::Project* p) : p_(p) {}
    const ds::Project* project() const override { return p_; }

private:
    const ds::Project* p_;
};

class StoreGuard final : public ProjectGuard {
public:
    StoreGuard(std::unique_lock<std::mutex> lock, const ds::Project* p) : lock_(std::move(lock)), p_(p) {}
    const ds::Project* project() const override { return p_; }

private:
    std::unique_lock<std::mutex> lock_;
    const ds::Project* p_;
};

template <class Kind>
std::string kind_debug(const Kind& kind)
{
    std::string out;
    ds::debug_text(out, kind);
    return out;
}

struct ClipMedia {
    const ds::Clip* clip;
    const ds::Media* media;
};

// Scene, take, clip and media of a clip segment, each miss logged.
template <class ClipKind>
std::optional<ClipMedia> find_clip(const ds::Project& project, const ClipKind& k)
{
    auto scene = project.scenes.find(k.scene_id);
    if (scene == project.scenes.end()) {
        DRAVEL_ERROR(kTarget, "Scene '{}' not found. Skipping segment.", k.scene_id);
        return std::nullopt;
    }
    auto take = scene->second.takes.find(k.take_id);
    if (take == scene->second.takes.end()) {
        DRAVEL_ERROR(kTarget, "Take '{}' not found in scene '{}'. Skipping segment.", k.take_id, k.scene_id);
        return std::nullopt;
    }
    auto clip = take->second.clips.find(k.clip_id);
    if (clip == take->second.clips.end()) {
        DRAVEL_ERROR(kTarget, "Clip '{}' not found in take '{}'. Skipping segment.", k.clip_id, k.take_id);
        return std::nullopt;
    }
    auto media = project.medias.find(clip->second.media);
    if (media == project.medias.end()) {
        DRAVEL_ERROR(kTarget, "Media '{}' not found", clip->second.media);
        return std::nullopt;
    }
    return ClipMedia{&clip->second, &media->second};
}

std::optional<rtl::Path> path_of(const std::optional<std::string>& p)
{
    if (!p) return std::nullopt;
    return rtl::Path(*p);
}

void check_order(const resolve::Track& track, std::size_t i)
{
    if (i == 0) return;
    const auto& cur = track[i];
    const auto& prev = track[i - 1];
    if (cur.start < prev.end) {
        DRAVEL_ERROR(kTarget, "Segment {} has a start time {}s that is less than the previous segment's end time {}s",
                     cur.segment->id, seconds_text(seconds(cur.start)), seconds_text(seconds(prev.end)));
    }
}

rtl::Color color_of(const ds::RgbColor& c)
{
    return {static_cast<std::uint8_t>(c.r & 0xff), static_cast<std::uint8_t>(c.g & 0xff),
            static_cast<std::uint8_t>(c.b & 0xff)};
}

std::string label_of(const std::optional<ds::LayoutSource>& source, ds::VideoContentKind fallback)
{
    if (!source) return source_label(0, fallback);
    return source_label(source->layer_index, source->content_kind);
}

rtl::NoiseCancellingMode mode_of(const std::optional<ds::NoiseCancellingMode>& m)
{
    if (!m) return rtl::NoiseCancellingMode::Auto;
    switch (*m) {
    case ds::NoiseCancellingMode::Auto: return rtl::NoiseCancellingMode::Auto;
    case ds::NoiseCancellingMode::Speed: return rtl::NoiseCancellingMode::Speed;
    case ds::NoiseCancellingMode::Quality: return rtl::NoiseCancellingMode::Quality;
    }
    return rtl::NoiseCancellingMode::Auto;
}

} // namespace

dravel_error::Result<std::unique_ptr<ProjectGuard>> OwnedProjectProvider::acquire()
{
    return std::unique_ptr<ProjectGuard>(std::make_unique<RefGuard>(&project_));
}

StoreProjectProvider::StoreProjectProvider(ds::Store store, std::string project_id)
    : store_(std::move(store)), project_id_(std::move(project_id))
{
}

dravel_error::Result<std::unique_ptr<ProjectGuard>> StoreProjectProvider::acquire()
{
    std::unique_lock lock(mutex_);
    auto it = store_.root.projects.find(project_id_);
    const ds::Project* p = it == store_.root.projects.end() ? nullptr : &it->second;
    return std::unique_ptr<ProjectGuard>(std::make_unique<StoreGuard>(std::move(lock), p));
}

std::string source_label(std::int64_t index, const std::optional<ds::VideoContentKind>& kind)
{
    std::string_view prefix = "Unknown:";
    if (kind) prefix = *kind == ds::VideoContentKind::Camera ? "Camera:" : "Screen:";
    return fmt::format("{}{}", prefix, index);
}

std::string audio_source_label(std::int64_t index, const std::optional<ds::AudioContentKind>& kind)
{
    return fmt::format("{}{}", kind ? "Microphone:" : "Unknown:", index);
}

rtl::CustomLayoutSource custom_layout_source_from_store(const ds::CustomLayoutSource& s)
{
    return {s.id,
            static_cast<float>(s.x_ratio),
            static_cast<float>(s.y_ratio),
            static_cast<float>(s.width_ratio),
            static_cast<float>(s.height_ratio),
            static_cast<float>(s.border_radius_ratio),
            s.hide_on_cursor_overlap.value_or(false),
            s.lock_aspect_ratio.value_or(false)};
}

std::optional<rtl::LayoutKind> layout_kind_from_store(const std::optional<ds::LayoutKind>& kind)
{
    if (!kind) return std::nullopt;
    using VK = ds::VideoContentKind;
    return std::visit(
        [](const auto& k) -> rtl::LayoutKind {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ds::LayoutKind_Custom>) {
                rtl::layout::Custom out;
                for (const auto& s : k.sources) out.sources.push_back(custom_layout_source_from_store(s));
                return out;
            } else if constexpr (std::is_same_v<K, ds::LayoutKind_CameraFullscreen>) {
                return rtl::layout::CameraFullscreen{label_of(k.camera_source, VK::Camera)};
            } else if constexpr (std::is_same_v<K, ds::LayoutKind_ScreenFullscreen>) {
                return rtl::layout::ScreenFullscreen{label_of(k.screen_source, VK::Screen)};
            } else if constexpr (std::is_same_v<K, ds::LayoutKind_ScreenWithCameraCorner>) {
                return rtl::layout::CornerOverlay{label_of(k.screen_source, VK::Screen),
                                                 label_of(k.camera_source, VK::Camera), rtl::Corner::BottomRight};
            } else {
                return rtl::layout::Side{label_of(k.screen_source, VK::Screen), label_of(k.camera_source, VK::Camera),
                                        rtl::SidePosition::After};
            }
        },
        kind->value);
}

dravel_error::Result<std::pair<rtl::Timeline, double>> generate_layers(const ds::Project& project,
                                                                     bool skip_selected_transitions)
{
    resolve::ResolvedTimeline resolved = resolve::resolve(project);
    rtl::Timeline out;

    for (const auto& [kind, tracks] : resolved.video_tracks) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            auto layer = std::make_shared<rtl::VideoLayer>();
            layer->id = source_label(static_cast<std::int64_t>(i), kind);
            if (kind) layer->content_kind = *kind == ds::VideoContentKind::Camera ? rtl::ContentKind::Camera
                                                                                  : rtl::ContentKind::Screen;
            const auto& track = tracks[i];
            for (std::size_t j = 0; j < track.size(); ++j) {
                check_order(track, j);
                const auto& placed = track[j];
                auto* clip = std::get_if<ds::SceneTimelineSegmentKind_VideoClip>(&placed.segment->kind.value);
                if (!clip) {
                    DRAVEL_ERROR(kTarget, "Unexpected segment kind during video layer generation {}",
                                 kind_debug(placed.segment->kind));
                    continue;
                }
                auto found = find_clip(project, *clip);
                if (!found) continue;
                auto segment = std::make_shared<rtl::VideoSegment>();
                segment->kind = rtl::video_kind::Video{path_of(found->media->location),
                                                      path_of(found->media->cursor_tracking_location),
                                                      found->media->hidden_cursor.value_or(false)};
                segment->media_start_time = found->clip->start_offset + clip->clip_start;
                segment->segment_start_time = seconds(placed.start);
                segment->segment_end_time = seconds(placed.end);
                segment->mirrored = clip->mirrored.value_or(false);
                layer->segments.push_back(std::move(segment));
            }
            out.video.push_back(std::move(layer));
        }
    }

    for (const auto& [kind, tracks] : resolved.audio_tracks) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            auto layer = std::make_shared<rtl::AudioLayer>();
            layer->id = audio_source_label(static_cast<std::int64_t>(i), kind);
            const auto& track = tracks[i];
            for (std::size_t j = 0; j < track.size(); ++j) {
                check_order(track, j);
                const auto& placed = track[j];
                auto* clip = std::get_if<ds::SceneTimelineSegmentKind_AudioClip>(&placed.segment->kind.value);
                if (!clip) {
                    DRAVEL_ERROR(kTarget, "Unexpected segment kind during audio layer generation {}",
                                 kind_debug(placed.segment->kind));
                    continue;
                }
                auto found = find_clip(project, *clip);
                if (!found) continue;
                auto segment = std::make_shared<rtl::AudioSegment>();
                segment->path = path_of(found->media->location);
                segment->media_start_time = found->clip->start_offset + clip->clip_start;
                segment->segment_start_time = seconds(placed.start);
                segment->segment_end_time = seconds(placed.end);
                segment->filters.volume = static_cast<float>(clip->volume_filter.value_or(0.0));
                segment->filters.noise_cancelling_mode = mode_of(clip->noise_cancelling_mode);
                segment->filters.noise_cancelling_strength =
                    static_cast<float>(clip->noise_cancelling_filter.value_or(0.0));
                layer->segments.push_back(std::move(segment));
            }
            out.audio.push_back(std::move(layer));
        }
    }

    auto layout = std::make_shared<rtl::LayoutLayer>();
    for (const auto& entry : resolved.layouts) {
        const auto& l = entry.layout;
        auto segment = std::make_shared<rtl::LayoutSegment>();
        segment->kind = layout_kind_from_store(l.kind);
        segment->segment_start_time = seconds(l.absolute_start_time);
        segment->segment_end_time = seconds(l.absolute_end_time);
        segment->transition = true;
        if (skip_selected_transitions && l.model) {
            for (const auto& selected : project.timeline_selection) {
                if (selected.segment_id == l.model->id) {
                    segment->transition = false;
                    break;
                }
            }
        }
        layout->segments.push_back(std::move(segment));
    }
    out.layout = std::move(layout);

    auto background = std::make_shared<rtl::BackgroundLayer>();
    for (const auto& entry : resolved.backgrounds) {
        auto segment = std::make_shared<rtl::BackgroundSegment>();
        const auto& kind = entry.background.main_kind.value;
        if (auto* solid = std::get_if<ds::BackgroundKind_Solid>(&kind))
            segment->kind = rtl::background_kind::Solid{color_of(solid->color)};
        else {
            const auto& g = std::get<ds::BackgroundKind_Gradient>(kind);
            segment->kind = rtl::background_kind::Gradient{color_of(g.start), color_of(g.end)};
        }
        segment->segment_start_time = seconds(entry.start);
        segment->segment_end_time = seconds(entry.end);
        background->segments.push_back(std::move(segment));
    }
    out.background = std::move(background);

    auto zoom = std::make_shared<rtl::ScreenZoomLayer>();
    for (const auto& placed : resolved.screen_zooms) {
        auto* z = std::get_if<ds::SceneTimelineSegmentKind_ScreenZoom>(&placed.segment->kind.value);
        if (!z || !z->screen_zoom) continue;
        auto segment = std::make_shared<rtl::ScreenZoomSegment>();
        segment->segment_start_time = seconds(placed.start);
        segment->segment_end_time = seconds(placed.end);
        segment->zoom_factor = static_cast<float>(z->screen_zoom->zoom_factor.value_or(1.0));
        if (z->screen_zoom->focus_point) {
            if (auto* p = std::get_if<ds::ScreenZoomFocusPoint_Position>(&z->screen_zoom->focus_point->value))
                segment->manual_focus_point =
                    rtl::FocusPoint{static_cast<float>(p->x_ratio), static_cast<float>(p->y_ratio)};
        }
        zoom->segments.push_back(std::move(segment));
    }
    out.screen_zoom = std::move(zoom);

    return std::pair<rtl::Timeline, double>{std::move(out), seconds(resolved.total_duration)};
}

dravel_error::Result<TimelineAdapter> build_render_timeline(std::shared_ptr<ProjectProvider> provider,
                                                            bool skip_selected_transitions)
{
    auto guard = provider->acquire();
    if (!guard) return dravel_error::fail(guard.error());
    TimelineAdapter adapter;
    if (const ds::Project* project = (*guard)->project()) {
        auto layers = generate_layers(*project, skip_selected_transitions);
        if (!layers) return dravel_error::fail(layers.error());
        adapter.timeline = std::move(layers->first);
        adapter.duration = layers->second;
    }
    guard->reset();
    adapter.provider = std::move(provider);
    adapter.skip_selected_transitions = skip_selected_transitions;
    return adapter;
}

dravel_error::Result<void> TimelineAdapter::refresh()
{
    auto guard = provider->acquire();
    if (!guard) return dravel_error::fail(guard.error());
    const ds::Project* project = (*guard)->project();
    if (!project) return {};
    auto layers = generate_layers(*project, skip_selected_transitions);
    if (!layers) return dravel_error::fail(layers.error());
    timeline = std::move(layers->first);
    duration = layers->second;
    return {};
}

} // namespace dravel_render::builder
