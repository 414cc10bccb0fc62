// Arms that edit the scene timelines: adding a take, trims, untrims, the
// range cut, the transcript text change, move, split, delete, layouts and
// screen zooms.

#include <algorithm>
#include <set>

#include <dravel_interval_utils/interval.hpp>
#include <dravel_log/log.hpp>
#include <dravel_store_core/text.hpp>
#include <dravel_timeline_ops/change_text.hpp>
#include <dravel_timeline_ops/ops.hpp>

#include "arms.hpp"

namespace dravel_store::store::project {

namespace {

using K = CommandKind;
using dravel_interval_utils::add_ticks;
using dravel_interval_utils::sub_ticks;
using dravel_interval_utils::to_seconds;
using dravel_interval_utils::to_ticks;
using timeline::resolve::position_debug_text;
using timeline::resolve::SceneSpan;
using timeline::resolve::SpanBounds;

std::vector<std::string> segment_ids(const Selection& selection)
{
    std::vector<std::string> out;
    out.reserve(selection.size());
    for (const auto& e : selection) out.push_back(e.segment_id);
    return out;
}

std::vector<std::string> scene_ids(const Selection& selection)
{
    std::vector<std::string> out;
    for (const auto& e : selection) {
        if (std::find(out.begin(), out.end(), e.scene_id) == out.end()) out.push_back(e.scene_id);
    }
    return out;
}

bool is_clip(const SceneTimelineSegmentKind& kind)
{
    return std::holds_alternative<SceneTimelineSegmentKind::VideoClip>(kind.value) ||
           std::holds_alternative<SceneTimelineSegmentKind::AudioClip>(kind.value);
}

dravel_error::Result<void> check_range_positions(const TimelineRange& range)
{
    if (auto ok = check_position(range.start); !ok) return ok;
    return check_position(range.end);
}

// ---- take added to a scene ----------------------------------------------------

std::set<std::string> source_signature(const Take& take)
{
    std::set<std::string> out;
    for (const auto& [id, clip] : take.clips) out.insert(clip.source);
    return out;
}

ArmResult take_add_to_scene(const Cx& cx, const CommandKind::ProjectTimelineTakeAddToScene& c)
{
    const SceneScope* scope = cx.command.scope ? std::get_if<SceneScope>(&cx.command.scope->value) : nullptr;
    if (!scope) return dravel_error::fail("Expected a scene scope for take add command");
    const Scene* target = find_scene(cx.project, scope->scene_id);
    if (!target) return dravel_error::fail("Target scene not found");
    const Scene* source_scene = find_scene(cx.project, c.take_scene_id);
    if (!source_scene) return dravel_error::fail("Source scene not found");
    auto take_it = source_scene->takes.find(c.take_id);
    if (take_it == source_scene->takes.end()) return dravel_error::fail("Source take not found");
    const Take& take = take_it->second;

    const auto signature = source_signature(take);
    SceneTimelinePatchBuilder builder(target->timeline, SceneTimelineScope{cx.project_id, target->id});
    if (c.replace_matching) {
        std::set<std::string> matching;
        for (const auto& [id, t] : target->takes) {
            if (source_signature(t) == signature) matching.insert(id);
        }
        if (!matching.empty()) {
            for (const auto& [segment_id, segment] : target->timeline.segments) {
                const std::string* take_id = nullptr;
                if (const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value))
                    take_id = &v->take_id;
                else if (const auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value))
                    take_id = &a->take_id;
                if (take_id && matching.count(*take_id)) builder.remove_segments(segment_id);
            }
        }
    }

    const std::string* camera = nullptr;
    const std::string* microphone = nullptr;
    const std::string* screen = nullptr;
    for (const auto& [clip_id, clip] : take.clips) {
        auto src = cx.project.sources.find(clip.source);
        if (src == cx.project.sources.end()) {
            DRAVEL_ERROR(kTarget, "Source take references a source that does not exist: {}", clip.source);
            continue;
        }
        const auto& k = src->second.kind.value;
        if (std::holds_alternative<SourceKind::Camera>(k)) {
            if (!camera) camera = &clip_id;
        } else if (std::holds_alternative<SourceKind::Microphone>(k)) {
            if (!microphone) microphone = &clip_id;
        } else if (!screen) {
            screen = &clip_id;
        }
    }
    std::map<std::string, std::string> collapse;
    if (camera && microphone) {
        const std::string id = dravel_timeline_ops::new_uuid();
        collapse[*camera] = id;
        collapse[*microphone] = id;
    } else if (screen && microphone) {
        const std::string id = dravel_timeline_ops::new_uuid();
        collapse[*screen] = id;
        collapse[*microphone] = id;
    }
    const std::string group = dravel_timeline_ops::new_uuid();

    for (const auto& [clip_id, clip] : take.clips) {
        const Media* media = find_media(cx.project, clip.media);
        if (!media) {
            DRAVEL_ERROR(kTarget, "Source take references a media that does not exist: {}", clip.media);
            continue;
        }
        if (!media->duration) {
            DRAVEL_ERROR(kTarget, "Source take references a media that does not have a duration: {}", clip.media);
            continue;
        }
        auto src = cx.project.sources.find(clip.source);
        if (src == cx.project.sources.end()) {
            DRAVEL_ERROR(kTarget, "Source take references a source that does not exist: {}", clip.source);
            continue;
        }
        const double length = clip.duration ? *clip.duration : *media->duration - clip.start_offset;
        std::optional<std::string> collapse_group_id;
        if (auto it = collapse.find(clip_id); it != collapse.end()) collapse_group_id = it->second;
        SceneTimelineSegment segment;
        const auto& k = src->second.kind.value;
        if (std::holds_alternative<SourceKind::Microphone>(k)) {
            SceneTimelineSegmentKind::AudioClip audio;
            audio.scene_id = source_scene->id;
            audio.take_id = c.take_id;
            audio.clip_id = clip_id;
            audio.clip_start = 0.0;
            audio.collapse_group_id = collapse_group_id;
            audio.content_kind = AudioContentKind::Microphone;
            segment.kind = SceneTimelineSegmentKind(std::move(audio));
        } else {
            SceneTimelineSegmentKind::VideoClip video;
            video.scene_id = source_scene->id;
            video.take_id = c.take_id;
            video.clip_id = clip_id;
            video.clip_start = 0.0;
            video.collapse_group_id = collapse_group_id;
            video.content_kind =
                std::holds_alternative<SourceKind::Camera>(k) ? VideoContentKind::Camera : VideoContentKind::Screen;
            video.mirrored = media->prefers_mirrored;
            segment.kind = SceneTimelineSegmentKind(std::move(video));
        }
        auto now = engine::unix_time(cx.env);
        if (!now) return dravel_error::fail(now.error());
        segment.id = dravel_timeline_ops::new_uuid();
        segment.start = 0.0;
        segment.duration = length;
        segment.edited = false;
        segment.group = group;
        segment.order = 0;
        segment.created_at = *now;
        std::string id = segment.id;
        builder.insert_segments(std::move(id), std::move(segment));
    }
    builder.commit(cx.patches);
    return Flow::Continue;
}

// ---- trims, cut and untrims -----------------------------------------------------

enum class CollapseRule { UnlessPartlySelectedGroup, AsAsked };

ArmResult cut_scenes(const Cx& cx, const TimelineRange& range, const Selection& selection, bool collapse_asked,
                     CollapseRule rule)
{
    const auto resolved = timeline::resolve::resolve(cx.project);
    const Selection sel = expand_selection_to_layouts_and_zooms(resolved, selection);
    auto ab = checked_range(resolved, range);
    if (!ab) return dravel_error::fail(ab.error());
    auto scenes = timeline::resolve::scenes_in_range(resolved, range, scene_ids(sel));
    if (!scenes) return dravel_error::fail(scenes.error());
    const auto ids = segment_ids(sel);
    for (const SceneSpan* span : *scenes) {
        const auto view = dravel_timeline_ops::build_edit_segments(cx.project, resolved, *span->scene);
        bool collapse = collapse_asked;
        if (rule == CollapseRule::UnlessPartlySelectedGroup && has_partially_selected_group(*span->scene, sel))
            collapse = false;
        auto edits = dravel_timeline_ops::ops::cut_range(ids, view, sub_ticks(ab->first, span->start),
                                                         sub_ticks(ab->second, span->start), collapse);
        if (auto ok = apply_timeline_edits(cx.project_id, *span->scene, edits, cx.patches, cx.env); !ok)
            return dravel_error::fail(ok.error());
    }
    return Flow::Continue;
}

ArmResult untrim(const Cx& cx, const TimelineRange& range, const Selection& selection, std::optional<bool> shift,
                 dravel_timeline_ops::ops::Edge edge)
{
    if (auto ok = check_range_positions(range); !ok) return dravel_error::fail(ok.error());
    const auto resolved = timeline::resolve::resolve(cx.project);
    const Selection sel = expand_selection_to_layouts_and_zooms(resolved, selection);
    const SceneSpan* span = nullptr;
    if (edge == dravel_timeline_ops::ops::Edge::Right && !sel.empty()) {
        span = resolved.span_of(sel.front().scene_id);
        if (!span) {
            DRAVEL_ERROR(kTarget, "No scene found in selection: {}", sel.front().scene_id);
            return Flow::Done;
        }
    } else {
        const bool right = edge == dravel_timeline_ops::ops::Edge::Right;
        const TimelinePosition& position = right ? range.start : range.end;
        span = timeline::resolve::locate(resolved, position, right ? SpanBounds::OpenClosed : SpanBounds::ClosedOpen)
                   .span;
        if (!span) {
            DRAVEL_ERROR(kTarget, "No scene found in position: {}", position_debug_text(position));
            return Flow::Done;
        }
    }
    auto ab = checked_range(resolved, range);
    if (!ab) return dravel_error::fail(ab.error());
    const auto view = dravel_timeline_ops::build_edit_segments(cx.project, resolved, *span->scene);
    auto edits = dravel_timeline_ops::ops::extend_range(segment_ids(sel), view, sub_ticks(ab->first, span->start),
                                                        sub_ticks(ab->second, span->start), edge, shift.value_or(true));
    if (auto ok = apply_timeline_edits(cx.project_id, *span->scene, edits, cx.patches, cx.env); !ok)
        return dravel_error::fail(ok.error());
    return Flow::Continue;
}

// ---- transcript text --------------------------------------------------------------

struct Portion {
    const Media* media = nullptr;
    const Transcription* transcription = nullptr;
    Tick absolute_start = 0;
    Tick absolute_end = 0;
    Tick media_start = 0;
    Tick media_end = 0;
};

ArmResult change_text(const Cx& cx, const CommandKind::ProjectTimelineTranscriptionChangeText& c)
{
    const std::optional<TimelineRange>& range = c.range ? c.range : cx.project.timeline_range;
    if (!range) return Flow::Done;
    const Selection& selection = c.selection ? *c.selection : cx.project.timeline_selection;
    const auto resolved = timeline::resolve::resolve(cx.project);
    auto ab = checked_range(resolved, *range);
    if (!ab) return dravel_error::fail(ab.error());
    auto scenes = timeline::resolve::scenes_in_range(resolved, *range, scene_ids(selection));
    if (!scenes) return dravel_error::fail(scenes.error());
    const auto [start, end] = *ab;

    std::vector<Portion> portions;
    for (const SceneSpan* span : *scenes) {
        const Scene& scene = *span->scene;
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            const bool selected = std::any_of(selection.begin(), selection.end(), [&](const TimelineSelection& e) {
                return e.scene_id == scene.id && e.segment_id == segment_id;
            });
            if (!selected) continue;
            const std::string *scene_id = nullptr, *take_id = nullptr, *clip_id = nullptr;
            double clip_start = 0.0;
            if (const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value)) {
                scene_id = &v->scene_id, take_id = &v->take_id, clip_id = &v->clip_id, clip_start = v->clip_start;
            } else if (const auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value)) {
                scene_id = &a->scene_id, take_id = &a->take_id, clip_id = &a->clip_id, clip_start = a->clip_start;
            } else {
                continue;
            }
            const Clip* clip = find_clip(cx.project, *scene_id, *take_id, *clip_id);
            if (!clip) {
                DRAVEL_WARN(kTarget, "Clip not found for in transcript change text operation: {}", segment_id);
                continue;
            }
            const Media* media = find_media(cx.project, clip->media);
            if (!media) {
                DRAVEL_WARN(kTarget, "Media not found for in transcript change text operation: {}", clip->media);
                continue;
            }
            if (!media->transcription_status) continue;
            const auto* success =
                std::get_if<TranscriptionStatus::Success>(&media->transcription_status->value);
            if (!success) continue;
            const Tick seg_start = add_ticks(span->start, to_ticks(segment.start));
            const Tick seg_end = add_ticks(span->start, to_ticks(segment.start + segment.duration));
            Portion p;
            p.media = media;
            p.transcription = &success->transcription;
            p.absolute_start = std::max(start, seg_start);
            p.absolute_end = std::min(end, seg_end);
            // A selected segment outside the range has no part of it to
            // rewrite; its portion would hand a negative length to the split.
            if (p.absolute_end <= p.absolute_start) continue;
            const Tick offset = to_ticks(clip->start_offset + clip_start);
            p.media_start = add_ticks(sub_ticks(p.absolute_start, seg_start), offset);
            p.media_end = add_ticks(sub_ticks(p.absolute_end, seg_start), offset);
            portions.push_back(p);
        }
    }
    std::stable_sort(portions.begin(), portions.end(),
                     [](const Portion& a, const Portion& b) { return a.absolute_start < b.absolute_start; });
    std::vector<double> durations;
    durations.reserve(portions.size());
    for (const Portion& p : portions) durations.push_back(to_seconds(p.media_end) - to_seconds(p.media_start));
    auto pieces = media::transcription::weighted_split(c.new_text, durations);
    if (!pieces) return dravel_error::fail(pieces.error());

    std::vector<std::pair<const Media*, Transcription>> records;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        if (i >= portions.size())
            return dravel_error::fail(fmt::format("Inconsistent sequence, transcription {} not found", i));
        const Portion& p = portions[i];
        auto rec = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == p.media; });
        const Transcription& base = rec != records.end() ? rec->second : *p.transcription;
        auto segments = media::transcription::change_text((*pieces)[i], base, p.media_start, p.media_end);
        if (!segments) return dravel_error::fail(segments.error());
        Transcription next{std::move(*segments)};
        if (rec != records.end()) records.erase(rec);
        records.emplace_back(p.media, std::move(next));
    }
    for (auto& [media, transcription] : records) {
        MediaPatchBuilder b(*media, MediaScope{cx.project_id, media->id});
        b.set_transcription_status(TranscriptionStatus(TranscriptionStatus::Success{std::move(transcription)}));
        b.commit(cx.patches);
    }
    return Flow::Continue;
}

// ---- move, split, delete -------------------------------------------------------------

ArmResult move(const Cx& cx, const CommandKind::ProjectTimelineMove& c)
{
    if (auto ok = check_position(c.earliest_position); !ok) return dravel_error::fail(ok.error());
    const auto resolved = timeline::resolve::resolve(cx.project);
    auto target = timeline::resolve::absolute_time(resolved, c.earliest_position);
    if (!target) return dravel_error::fail(target.error());
    if (c.selection.empty()) return dravel_error::fail("No selection provided for move operation");
    const std::string& source_id = c.selection.front().scene_id;
    Selection first_scene;
    for (const auto& e : c.selection) {
        if (e.scene_id == source_id) first_scene.push_back(e);
    }
    const Selection moved = expand_selection_to_layouts_and_zooms(resolved, first_scene);
    const SceneSpan* source_span = resolved.span_of(source_id);
    if (!source_span) return dravel_error::fail("Scene not found: " + source_id);
    const Scene& source = *source_span->scene;

    const SceneTimelineSegment* earliest = nullptr;
    Tick earliest_start = 0;
    for (const auto& [segment_id, segment] : source.timeline.segments) {
        const bool listed = std::any_of(moved.begin(), moved.end(), [&](const TimelineSelection& e) {
            return e.scene_id == source_id && e.segment_id == segment_id;
        });
        if (!listed) continue;
        const Tick abs = add_ticks(source_span->start, to_ticks(segment.start));
        if (!earliest || abs < earliest_start) {
            earliest = &segment;
            earliest_start = abs;
        }
    }
    if (!earliest) return dravel_error::fail("No segments found in scene: " + source_id);

    const SceneSpan* target_span =
        timeline::resolve::locate(resolved, c.earliest_position, SpanBounds::ClosedOpen).span;
    if (!target_span)
        return dravel_error::fail("No scene found in position: " + position_debug_text(c.earliest_position));

    // Puts a copy of every moved segment into `b`, its start given by `new_start(old start)`.
    auto insert_moved = [&](SceneTimelinePatchBuilder& b, auto&& new_start) {
        for (const auto& e : moved) {
            auto it = source.timeline.segments.find(e.segment_id);
            if (it == source.timeline.segments.end()) {
                DRAVEL_WARN(kTarget, "Segment not found: {}", e.segment_id);
                continue;
            }
            SceneTimelineSegment copy = it->second;
            copy.start = new_start(it->second.start);
            b.insert_segments(e.segment_id, std::move(copy));
        }
        b.commit(cx.patches);
    };

    if (target_span->scene->id == source_id) {
        SceneTimelinePatchBuilder b(source.timeline, SceneTimelineScope{cx.project_id, source_id});
        const double delta = to_seconds(sub_ticks(*target, earliest_start));
        insert_moved(b, [&](double start) { return start + delta; });
        return Flow::Continue;
    }

    const double offset = to_seconds(sub_ticks(*target, target_span->start));
    SceneTimelinePatchBuilder removal(source.timeline, SceneTimelineScope{cx.project_id, source_id});
    for (const auto& e : moved) removal.remove_segments(e.segment_id);
    removal.commit(cx.patches);
    const Scene& target_scene = *target_span->scene;
    SceneTimelinePatchBuilder insert(target_scene.timeline, SceneTimelineScope{cx.project_id, target_scene.id});
    insert_moved(insert, [&](double start) { return start - earliest->start + offset; });
    return Flow::Continue;
}

ArmResult split(const Cx& cx, const CommandKind::ProjectTimelineSplit& c)
{
    const Selection& selection = c.selection ? *c.selection : cx.project.timeline_selection;
    if (auto ok = check_position(c.position); !ok) return dravel_error::fail(ok.error());
    const auto resolved = timeline::resolve::resolve(cx.project);
    const auto located = timeline::resolve::locate(resolved, c.position, SpanBounds::Open);
    if (!located.span) {
        DRAVEL_ERROR(kTarget, "No scene found in position: {}", position_debug_text(c.position));
        return Flow::Done;
    }
    const Scene& scene = *located.span->scene;
    const auto view = dravel_timeline_ops::build_edit_segments(cx.project, resolved, scene);
    auto edits = dravel_timeline_ops::ops::split(segment_ids(selection), view, located.offset);
    if (auto ok = apply_timeline_edits(cx.project_id, scene, edits, cx.patches, cx.env); !ok)
        return dravel_error::fail(ok.error());
    return Flow::Continue;
}

ArmResult remove_selected(const Cx& cx, const CommandKind::ProjectTimelineDelete& c)
{
    const bool prefers = c.prefers_collapsing.value_or(true);
    const auto resolved = timeline::resolve::resolve(cx.project);
    const auto ids = segment_ids(c.selection);
    for (const SceneSpan& span : resolved.scene_spans) {
        const Scene& scene = *span.scene;
        const auto view = dravel_timeline_ops::build_edit_segments(cx.project, resolved, scene);
        Tick lo = sub_ticks(span.end, span.start);
        Tick hi = 0;
        for (const auto& [id, edit] : view) {
            const bool matched = std::any_of(c.selection.begin(), c.selection.end(), [&](const TimelineSelection& e) {
                return e.scene_id == scene.id && e.segment_id == id;
            });
            if (!matched) continue;
            lo = std::min(lo, to_ticks(edit.segment->start));
            hi = std::max(hi, to_ticks(edit.segment->start + edit.segment->duration));
        }
        if (lo >= hi) continue;
        bool found_clip = false;
        for (const auto& e : c.selection) {
            auto it = scene.timeline.segments.find(e.segment_id);
            if (it == scene.timeline.segments.end()) {
                DRAVEL_WARN(kTarget, "Segment not found: {}", e.segment_id);
                continue;
            }
            if (is_clip(it->second.kind)) {
                found_clip = true;
                break;
            }
        }
        const bool collapse = prefers && found_clip && !has_partially_selected_group(scene, c.selection);
        auto edits = dravel_timeline_ops::ops::cut_range(ids, view, lo, hi, collapse);
        if (auto ok = apply_timeline_edits(cx.project_id, scene, edits, cx.patches, cx.env); !ok)
            return dravel_error::fail(ok.error());
    }
    return Flow::Continue;
}

ArmResult step(engine::Step result)
{
    if (!result) return dravel_error::fail(result.error());
    return Flow::Continue;
}

} // namespace

std::optional<ArmResult> timeline_arm(const Cx& cx)
{
    const CommandKind& kind = cx.command.kind;
    const Project& project = cx.project;

    if (const auto* c = kind.get_if<K::ProjectTimelineTakeAddToScene>()) return take_add_to_scene(cx, *c);
    if (const auto* c = kind.get_if<K::ProjectTimelineClipRightTrim>())
        return cut_scenes(cx, c->range, c->selection, c->collapse.value_or(true),
                          CollapseRule::UnlessPartlySelectedGroup);
    if (const auto* c = kind.get_if<K::ProjectTimelineClipLeftTrim>())
        return cut_scenes(cx, c->range, c->selection, c->collapse.value_or(true),
                          CollapseRule::UnlessPartlySelectedGroup);
    if (const auto* c = kind.get_if<K::ProjectTimelineCutRange>()) {
        const std::optional<TimelineRange>& range = c->range ? c->range : project.timeline_range;
        if (!range) return Flow::Done;
        const Selection& selection = c->selection ? *c->selection : project.timeline_selection;
        auto cut = cut_scenes(cx, *range, selection, c->collapse.value_or(true), CollapseRule::AsAsked);
        if (!cut) return cut;
        ProjectPatchBuilder b(project, ProjectScope{cx.project_id});
        b.set_timeline_range(std::nullopt);
        b.commit(cx.patches);
        return Flow::Continue;
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineClipRightUntrim>())
        return untrim(cx, c->range, c->selection, c->shift, dravel_timeline_ops::ops::Edge::Right);
    if (const auto* c = kind.get_if<K::ProjectTimelineClipLeftUntrim>())
        return untrim(cx, c->range, c->selection, c->shift, dravel_timeline_ops::ops::Edge::Left);
    if (const auto* c = kind.get_if<K::ProjectTimelineTranscriptionChangeText>()) return change_text(cx, *c);
    if (const auto* c = kind.get_if<K::ProjectTimelineMove>()) return move(cx, *c);
    if (const auto* c = kind.get_if<K::ProjectTimelineSplit>()) return split(cx, *c);
    if (const auto* c = kind.get_if<K::ProjectTimelineDelete>()) return remove_selected(cx, *c);

    if (const auto* c = kind.get_if<K::ProjectTimelineLayoutUpdateForRange>()) {
        const auto resolved = timeline::resolve::resolve(project);
        std::optional<SceneTimelineSegmentKind> new_kind;
        if (c->layout) new_kind = SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout{c->layout});
        return step(update_segments_for_range(project, cx.project_id, resolved, layout_entries(resolved), c->range,
                                              new_kind, cx.patches, c->select_segment.value_or(true), cx.env));
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineLayoutUpdateForSelection>()) {
        update_layouts_for_selection(project, cx.project_id, c->selection, c->layout, cx.patches);
        return Flow::Continue;
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineScreenZoomCreateForRange>()) {
        const auto resolved = timeline::resolve::resolve(project);
        return step(update_segments_for_range(
            project, cx.project_id, resolved, screen_zoom_entries(resolved), c->range,
            SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom{c->screen_zoom}), cx.patches, true, cx.env));
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineScreenZoomUpdateForSelection>()) {
        update_screen_zooms_for_selection(project, cx.project_id, c->selection, c->screen_zoom, cx.patches);
        return Flow::Continue;
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineScreenZoomApplyHints>()) {
        const auto resolved = timeline::resolve::resolve(project);
        const auto entries = screen_zoom_entries(resolved);
        for (const ScreenZoomHint& hint : c->hints) {
            auto ok = update_segments_for_range(
                project, cx.project_id, resolved, entries, hint.range,
                SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom{hint.screen_zoom}), cx.patches, false,
                cx.env);
            if (!ok) return dravel_error::fail(ok.error());
        }
        return Flow::Continue;
    }
    return std::nullopt;
}

} // namespace dravel_store::store::project
