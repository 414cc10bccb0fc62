#include <dravel_timeline_ops/resolve.hpp>

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>
#include <dravel_store_core/sequence.hpp>

namespace dravel_store::store::project::timeline::resolve {

namespace {

using dravel_interval_utils::add_ticks;
using dravel_interval_utils::sub_ticks;
using dravel_interval_utils::to_ticks;

constexpr std::string_view kTarget = "dravel_store::store::project::timeline::resolve";

struct ClipRef {
    const SceneTimelineSegment* segment;
    const Scene* scene;
    Tick start;
    Tick end;
};

// One clip of the video tracks as the automatic layout sees it.
struct LayerItem {
    Tick s = 0;
    Tick e = 0;
    std::optional<VideoContentKind> key;
    std::uint32_t track = 0;

    Tick start() const { return s; }
    Tick end() const { return e; }
    LayerItem with_range(Tick a, Tick b) const { return {a, b, key, track}; }
};

double scene_length_seconds(const Scene& scene)
{
    bool has_clip = false;
    double length = 0.0;
    for (const auto& [id, segment] : scene.timeline.segments) {
        const auto& v = segment.kind.value;
        if (std::holds_alternative<SceneTimelineSegmentKind_VideoClip>(v) ||
            std::holds_alternative<SceneTimelineSegmentKind_AudioClip>(v)) {
            has_clip = true;
            length = std::max(length, segment.start + segment.duration);
        }
    }
    return has_clip ? length : kEmptySceneSeconds;
}

bool overlaps_any(const Track& track, Tick start, Tick end)
{
    for (const ResolvedSegment& item : track) {
        if (item.start < end && item.end > start) return true;
    }
    return false;
}

// The latest end in each track of one key, so that a clip starting after
// everything already in a track (the common case: clips follow each other)
// is placed without walking the track.
template <class Key>
using TrackEnds = std::map<std::optional<Key>, std::vector<Tick>>;

template <class Key>
void place_clip(std::map<std::optional<Key>, std::vector<Track>>& tracks, TrackEnds<Key>& ends,
                const std::optional<Key>& key, const ClipRef& clip)
{
    auto& list = tracks[key];
    auto& list_ends = ends[key];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (clip.start >= list_ends[i] || !overlaps_any(list[i], clip.start, clip.end)) {
            list[i].push_back({clip.segment, clip.scene, clip.start, clip.end});
            list_ends[i] = std::max(list_ends[i], clip.end);
            return;
        }
    }
    if (list.size() < kMaxTracksPerKind) {
        list.push_back(Track{{clip.segment, clip.scene, clip.start, clip.end}});
        list_ends.push_back(clip.end);
        return;
    }
    // Left out of the timeline: whatever reads it (playback, export) will not
    // show this clip, so say which one.
    DRAVEL_WARN(kTarget, "Clip segment {} of scene {} left out: more than {} overlapping tracks", clip.segment->id,
                clip.scene->id, kMaxTracksPerKind);
}

// The user's layouts laid over the automatic ones, as overlap_segments does,
// but each automatic piece is cut only by the part of the (sorted, disjoint)
// mask that reaches it: on a long project the whole mask per piece is the
// bulk of the resolution.
std::vector<AbsoluteLayoutSegment> lay_over(const std::vector<AbsoluteLayoutSegment>& automatic,
                                            const std::vector<AbsoluteLayoutSegment>& user)
{
    if (automatic.empty()) return user;
    if (user.empty()) return automatic;
    std::vector<dravel_interval_utils::Interval> intervals;
    intervals.reserve(user.size());
    for (const auto& u : user) intervals.push_back({u.start(), u.end()});
    const dravel_interval_utils::Mask mask = dravel_interval_utils::build_mask(intervals);
    std::vector<AbsoluteLayoutSegment> out(user.begin(), user.end());
    std::vector<dravel_interval_utils::Interval> window;
    for (const AbsoluteLayoutSegment& piece : automatic) {
        auto it = std::upper_bound(mask.begin(), mask.end(), piece.start(),
                                   [](Tick t, const dravel_interval_utils::Interval& iv) { return t < iv.end; });
        window.clear();
        for (; it != mask.end() && it->start < piece.end(); ++it) window.push_back(*it);
        for (auto& part : dravel_interval_utils::subtract_mask(piece, window)) out.push_back(std::move(part));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const AbsoluteLayoutSegment& a, const AbsoluteLayoutSegment& b) { return a.start() < b.start(); });
    return out;
}

// Clips of one scene in placement order: by `order`, then by start.
template <class Alt>
std::vector<const SceneTimelineSegment*> clips_of(const Scene& scene)
{
    std::vector<const SceneTimelineSegment*> out;
    for (const auto& [id, segment] : scene.timeline.segments) {
        if (std::holds_alternative<Alt>(segment.kind.value)) out.push_back(&segment);
    }
    std::stable_sort(out.begin(), out.end(), [](const SceneTimelineSegment* a, const SceneTimelineSegment* b) {
        if (a->order != b->order) return a->order < b->order;
        // A total order, so NaN starts cannot break the sort.
        return std::strong_order(a->start, b->start) < 0;
    });
    return out;
}

std::optional<LayoutKind> automatic_kind(const dravel_interval_utils::ChangeRegion<LayerItem>& region)
{
    std::optional<LayoutSource> camera;
    std::optional<LayoutSource> screen;
    for (const LayerItem* item : region.items) {
        if (!item->key) continue;
        LayoutSource source{*item->key, static_cast<std::int32_t>(item->track)};
        if (*item->key == VideoContentKind::Camera) camera = source;
        else screen = source;
    }
    if (camera && screen) return LayoutKind{LayoutKind::ScreenWithCameraCorner{screen, camera}};
    if (camera) return LayoutKind{LayoutKind::CameraFullscreen{camera}};
    if (screen) return LayoutKind{LayoutKind::ScreenFullscreen{screen}};
    return std::nullopt;
}

} // namespace

AbsoluteLayoutSegment AbsoluteLayoutSegment::with_range(Tick start, Tick end) const
{
    return AbsoluteLayoutSegment{model, kind, start, end};
}

std::string AbsoluteLayoutSegment::debug_text() const
{
    std::string out = "AbsoluteLayoutSegment { model: ";
    if (model) {
        out += "Some(";
        dravel_store::debug_text(out, *model);
        out += ")";
    } else {
        out += "None";
    }
    out += ", kind: ";
    if (kind) {
        out += "Some(";
        dravel_store::debug_text(out, *kind);
        out += ")";
    } else {
        out += "None";
    }
    out += fmt::format(", absolute_start_time: {}, absolute_end_time: {} }}",
                       dravel_interval_utils::tick_debug_text(absolute_start_time),
                       dravel_interval_utils::tick_debug_text(absolute_end_time));
    return out;
}

const SceneSpan* ResolvedTimeline::span_of(std::string_view scene_id) const
{
    for (const SceneSpan& span : scene_spans) {
        if (span.scene->id == scene_id) return &span;
    }
    return nullptr;
}

ResolvedTimeline resolve(const Project& project)
{
    ResolvedTimeline out;

    double running = 0.0;
    for (const auto* entry : dravel_store_core::sequence::sort_scenes_by_seq(project.scenes)) {
        const Scene& scene = entry->second;
        const Tick start = to_ticks(running);
        running += scene_length_seconds(scene);
        out.scene_spans.push_back({&scene, start, to_ticks(running)});
    }

    TrackEnds<VideoContentKind> video_ends;
    TrackEnds<AudioContentKind> audio_ends;
    for (const SceneSpan& span : out.scene_spans) {
        for (const SceneTimelineSegment* s : clips_of<SceneTimelineSegmentKind_VideoClip>(*span.scene)) {
            const Tick start = add_ticks(span.start, to_ticks(s->start));
            const Tick end = std::min(add_ticks(start, to_ticks(s->duration)), span.end);
            const auto& kind = std::get<SceneTimelineSegmentKind_VideoClip>(s->kind.value);
            place_clip(out.video_tracks, video_ends, kind.content_kind, {s, span.scene, start, end});
        }
        for (const SceneTimelineSegment* s : clips_of<SceneTimelineSegmentKind_AudioClip>(*span.scene)) {
            const Tick start = add_ticks(span.start, to_ticks(s->start));
            const Tick end = std::min(add_ticks(start, to_ticks(s->duration)), span.end);
            const auto& kind = std::get<SceneTimelineSegmentKind_AudioClip>(s->kind.value);
            place_clip(out.audio_tracks, audio_ends, kind.content_kind, {s, span.scene, start, end});
        }
    }

    // Automatic layout from which video clips play at each moment.
    std::vector<std::vector<LayerItem>> layer_store;
    for (const auto& [key, tracks] : out.video_tracks) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            std::vector<LayerItem> layer;
            layer.reserve(tracks[i].size());
            for (const ResolvedSegment& item : tracks[i]) {
                layer.push_back({item.start, item.end, key, static_cast<std::uint32_t>(i)});
            }
            layer_store.push_back(std::move(layer));
        }
    }
    std::vector<std::vector<const LayerItem*>> layers;
    for (const auto& layer : layer_store) {
        std::vector<const LayerItem*> ptrs;
        for (const LayerItem& item : layer) ptrs.push_back(&item);
        layers.push_back(std::move(ptrs));
    }
    std::vector<AbsoluteLayoutSegment> automatic;
    for (const auto& region : dravel_interval_utils::overlap_change_regions(layers)) {
        automatic.push_back({nullptr, automatic_kind(region), region.start, region.end});
    }

    std::vector<AbsoluteLayoutSegment> user;
    for (const SceneSpan& span : out.scene_spans) {
        for (const auto& [id, segment] : span.scene->timeline.segments) {
            const auto* layout = std::get_if<SceneTimelineSegmentKind_Layout>(&segment.kind.value);
            if (!layout) continue;
            const Tick start = add_ticks(span.start, to_ticks(segment.start));
            user.push_back({&segment, layout->layout_kind, start, add_ticks(start, to_ticks(segment.duration))});
        }
    }
    std::stable_sort(user.begin(), user.end(),
                     [](const AbsoluteLayoutSegment& a, const AbsoluteLayoutSegment& b) { return a.start() < b.start(); });

    std::vector<AbsoluteLayoutSegment> combined = lay_over(automatic, user);
    std::vector<AbsoluteLayoutSegment> kept;
    for (AbsoluteLayoutSegment& segment : combined) {
        if (sub_ticks(segment.end(), segment.start()) > kShortLayoutTicks || kept.empty()) {
            kept.push_back(std::move(segment));
        } else {
            kept.back().absolute_end_time = segment.end();
        }
    }
    for (AbsoluteLayoutSegment& segment : kept) {
        const SceneSpan* home = nullptr;
        for (const SceneSpan& span : out.scene_spans) {
            if (span.start <= segment.start() && segment.start() < span.end) {
                home = &span;
                break;
            }
        }
        if (!home) {
            DRAVEL_WARN(kTarget, "Layout segment not associated with any scene: {}", segment.debug_text());
            continue;
        }
        out.layouts.push_back({std::move(segment), home->scene});
    }

    for (const SceneSpan& span : out.scene_spans) {
        for (const auto& [id, segment] : span.scene->timeline.segments) {
            if (!std::holds_alternative<SceneTimelineSegmentKind_ScreenZoom>(segment.kind.value)) continue;
            const Tick start = add_ticks(span.start, to_ticks(segment.start));
            out.screen_zooms.push_back({&segment, span.scene, start, add_ticks(start, to_ticks(segment.duration))});
        }
    }

    if (!out.scene_spans.empty()) {
        out.total_duration = out.scene_spans.back().end;
        out.backgrounds.push_back(
            {out.scene_spans.front().scene, 0, out.total_duration, project.timeline.background});
    }

    std::uint32_t counter = 0;
    auto number_tracks = [&](const auto& tracks) {
        for (const auto& [key, list] : tracks) {
            for (const Track& track : list) {
                ++counter;
                for (const ResolvedSegment& item : track) out.segment_tracks[item.segment->id] = counter;
            }
        }
    };
    number_tracks(out.video_tracks);
    number_tracks(out.audio_tracks);
    for (const SceneLayoutSegment& layout : out.layouts) {
        if (layout.layout.model) out.segment_tracks[layout.layout.model->id] = counter + 1;
    }
    for (const ResolvedSegment& zoom : out.screen_zooms) out.segment_tracks[zoom.segment->id] = counter + 2;
    return out;
}

dravel_error::Result<Tick> absolute_time(const ResolvedTimeline& resolved, const TimelinePosition& position)
{
    Tick t = 0;
    if (const auto* abs = std::get_if<TimelinePosition::Absolute>(&position.value)) {
        t = to_ticks(abs->project_time);
    } else {
        const auto& rel = std::get<TimelinePosition::Relative>(position.value);
        const SceneSpan* span = resolved.span_of(rel.scene_id);
        if (!span) return tl::unexpected(dravel_error::Error("Scene not found " + rel.scene_id));
        t = add_ticks(span->start, to_ticks(rel.scene_time));
    }
    return std::min(t, resolved.total_duration);
}

dravel_error::Result<std::pair<Tick, Tick>> absolute_range(const ResolvedTimeline& resolved, const TimelineRange& range)
{
    auto start = absolute_time(resolved, range.start);
    if (!start) return tl::unexpected(start.error());
    auto end = absolute_time(resolved, range.end);
    if (!end) return tl::unexpected(end.error());
    return std::pair{*start, *end};
}

Located locate(const ResolvedTimeline& resolved, const TimelinePosition& position, SpanBounds bounds)
{
    if (const auto* rel = std::get_if<TimelinePosition::Relative>(&position.value)) {
        return {resolved.span_of(rel->scene_id), to_ticks(rel->scene_time)};
    }
    const Tick t = to_ticks(std::get<TimelinePosition::Absolute>(position.value).project_time);
    for (const SceneSpan& span : resolved.scene_spans) {
        bool inside = false;
        switch (bounds) {
        case SpanBounds::ClosedOpen: inside = span.start <= t && t < span.end; break;
        case SpanBounds::OpenClosed: inside = span.start < t && t <= span.end; break;
        case SpanBounds::Closed: inside = span.start <= t && t <= span.end; break;
        case SpanBounds::Open: inside = span.start < t && t < span.end; break;
        }
        if (inside) return {&span, sub_ticks(t, span.start)};
    }
    return {nullptr, t};
}

dravel_error::Result<std::vector<const SceneSpan*>> scenes_in_range(const ResolvedTimeline& resolved,
                                                                   const TimelineRange& range,
                                                                   const std::vector<std::string>& scene_ids)
{
    auto bounds = absolute_range(resolved, range);
    if (!bounds) return tl::unexpected(bounds.error());
    const auto [start, end] = *bounds;
    std::vector<const SceneSpan*> out;
    for (const SceneSpan& span : resolved.scene_spans) {
        const bool overlaps = span.start < end && start < span.end;
        const bool named = std::find(scene_ids.begin(), scene_ids.end(), span.scene->id) != scene_ids.end();
        if (overlaps || named) out.push_back(&span);
    }
    return out;
}

std::string position_debug_text(const TimelinePosition& position)
{
    if (const auto* abs = std::get_if<TimelinePosition::Absolute>(&position.value)) {
        return fmt::format("Absolute {{ project_time: {} }}", dravel_json::float_text(abs->project_time));
    }
    const auto& rel = std::get<TimelinePosition::Relative>(position.value);
    return fmt::format("Relative {{ scene_id: \"{}\", scene_time: {} }}", rel.scene_id,
                       dravel_json::float_text(rel.scene_time));
}

} // namespace dravel_store::store::project::timeline::resolve
