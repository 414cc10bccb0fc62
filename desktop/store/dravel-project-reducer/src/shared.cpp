#include <dravel_project_reducer/shared.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <dravel_interval_utils/interval.hpp>
#include <dravel_log/log.hpp>
#include <dravel_store_engine/values.hpp>

namespace dravel_store::store::project {

namespace {

using dravel_interval_utils::add_ticks;
using dravel_interval_utils::sub_ticks;
using dravel_interval_utils::tick_debug_text;
using dravel_interval_utils::to_seconds;
using dravel_timeline_ops::ChangeKind;
using dravel_timeline_ops::SegmentChange;

bool holds_entry(const Selection& selection, std::string_view scene_id, std::string_view segment_id)
{
    return std::any_of(selection.begin(), selection.end(), [&](const TimelineSelection& s) {
        return s.scene_id == scene_id && s.segment_id == segment_id;
    });
}

bool holds_segment_id(const Selection& selection, std::string_view segment_id)
{
    return std::any_of(selection.begin(), selection.end(),
                       [&](const TimelineSelection& s) { return s.segment_id == segment_id; });
}

std::optional<std::string>* collapse_group_of(SceneTimelineSegmentKind& kind)
{
    if (auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value)) return &v->collapse_group_id;
    if (auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value)) return &a->collapse_group_id;
    return nullptr;
}

double* clip_start_of(SceneTimelineSegmentKind& kind)
{
    if (auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&kind.value)) return &v->clip_start;
    if (auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&kind.value)) return &a->clip_start;
    return nullptr;
}

std::string mapped_id(std::map<std::string, std::string>& table, const std::string& old)
{
    auto it = table.find(old);
    if (it == table.end()) it = table.emplace(old, dravel_timeline_ops::new_uuid()).first;
    return it->second;
}

bool is_finite_position(const TimelinePosition& position)
{
    if (const auto* a = std::get_if<TimelinePosition::Absolute>(&position.value)) return std::isfinite(a->project_time);
    const auto& r = std::get<TimelinePosition::Relative>(position.value);
    return std::isfinite(r.scene_time);
}

} // namespace

Selection expand_selection_to_groups(const Project& project, const Selection& selection)
{
    std::unordered_map<std::string_view, std::vector<std::pair<const std::string*, const std::string*>>> members;
    std::vector<std::string_view> selected_groups;
    std::unordered_set<std::string_view> seen_groups;
    for (const auto& [scene_id, scene] : project.scenes) {
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            if (!segment.group) continue;
            members[*segment.group].emplace_back(&scene_id, &segment_id);
            if (holds_entry(selection, scene_id, segment_id) && seen_groups.insert(*segment.group).second)
                selected_groups.push_back(*segment.group);
        }
    }
    Selection out = selection;
    for (std::string_view group : selected_groups) {
        for (const auto& [scene_id, segment_id] : members[group]) {
            if (!holds_entry(out, *scene_id, *segment_id)) out.push_back({*scene_id, *segment_id});
        }
    }
    return out;
}

Selection expand_selection_to_layouts_and_zooms(const ResolvedTimeline& resolved, const Selection& selection)
{
    Selection out = selection;
    std::vector<const timeline::resolve::ResolvedSegment*> chosen;
    bool video_selected = false;
    bool screen_selected = false;
    auto visit = [&](const auto& tracks) {
        for (const auto& [key, list] : tracks) {
            for (const auto& track : list) {
                for (const auto& entry : track) {
                    if (!holds_segment_id(selection, entry.segment->id)) continue;
                    chosen.push_back(&entry);
                    if (const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&entry.segment->kind.value)) {
                        video_selected = true;
                        if (v->content_kind == VideoContentKind::Screen) screen_selected = true;
                    }
                }
            }
        }
    };
    visit(resolved.video_tracks);
    visit(resolved.audio_tracks);
    auto consider = [&](const SceneTimelineSegment* segment, const Scene* scene, Tick start, Tick end) {
        if (!segment || holds_segment_id(selection, segment->id)) return;
        const bool overlaps = std::any_of(chosen.begin(), chosen.end(),
                                          [&](const auto* e) { return start < e->end && e->start < end; });
        if (overlaps) out.push_back({scene->id, segment->id});
    };
    if (video_selected) {
        for (const auto& l : resolved.layouts)
            consider(l.layout.model, l.scene, l.layout.absolute_start_time, l.layout.absolute_end_time);
    }
    if (screen_selected) {
        for (const auto& z : resolved.screen_zooms) consider(z.segment, z.scene, z.start, z.end);
    }
    return out;
}

bool has_partially_selected_group(const Scene& scene, const Selection& selection)
{
    std::unordered_map<std::string_view, std::pair<bool, bool>> groups; // (some selected, some not)
    for (const auto& [segment_id, segment] : scene.timeline.segments) {
        if (!segment.group) continue;
        auto& g = groups[*segment.group];
        if (holds_entry(selection, scene.id, segment_id)) g.first = true;
        else g.second = true;
    }
    return std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g.second.first && g.second.second; });
}

engine::Step apply_timeline_edits(const std::string& project_id, const Scene& scene,
                                  const std::vector<SegmentChange>& changes, engine::Patches& patches,
                                  const engine::Env& env)
{
    SceneTimelinePatchBuilder builder(scene.timeline, SceneTimelineScope{project_id, scene.id});
    std::map<std::string, std::string> groups;
    std::map<std::string, std::string> collapse_groups;
    constexpr double kShortest = 0.001;
    for (const SegmentChange& change : changes) {
        const auto& edit = change.segment;
        const double start = to_seconds(edit.start);
        const double duration = to_seconds(edit.duration);
        switch (change.kind) {
        case ChangeKind::Insert: {
            if (duration < kShortest || !edit.segment) break;
            auto created_at = engine::unix_time(env);
            if (!created_at) return dravel_error::fail(created_at.error());
            SceneTimelineSegment segment = *edit.segment;
            segment.id = edit.id;
            segment.start = start;
            segment.duration = duration;
            segment.created_at = *created_at;
            if (double* cs = clip_start_of(segment.kind); cs && edit.clip_start) *cs = to_seconds(*edit.clip_start);
            if (segment.group) segment.group = mapped_id(groups, *segment.group);
            if (auto* cg = collapse_group_of(segment.kind); cg && *cg) *cg = mapped_id(collapse_groups, **cg);
            builder.insert_segments(edit.id, std::move(segment));
            break;
        }
        case ChangeKind::Update: {
            if (duration < kShortest || !edit.segment) {
                builder.remove_segments(edit.id);
                break;
            }
            SceneTimelineSegment segment = *edit.segment;
            segment.start = start;
            segment.duration = duration;
            if (double* cs = clip_start_of(segment.kind); cs && edit.clip_start) *cs = to_seconds(*edit.clip_start);
            builder.insert_segments(edit.segment->id, std::move(segment));
            break;
        }
        case ChangeKind::Remove:
            builder.remove_segments(edit.id);
            break;
        }
    }
    builder.commit(patches);
    return {};
}

std::vector<SegmentEntry> layout_entries(const ResolvedTimeline& resolved)
{
    std::vector<SegmentEntry> out;
    out.reserve(resolved.layouts.size());
    for (const auto& l : resolved.layouts)
        out.push_back({l.layout.model, l.scene, l.layout.absolute_start_time, l.layout.absolute_end_time});
    return out;
}

std::vector<SegmentEntry> screen_zoom_entries(const ResolvedTimeline& resolved)
{
    std::vector<SegmentEntry> out;
    out.reserve(resolved.screen_zooms.size());
    for (const auto& z : resolved.screen_zooms) out.push_back({z.segment, z.scene, z.start, z.end});
    return out;
}

engine::Step update_segments_for_range(const Project& project, const std::string& project_id,
                                       const ResolvedTimeline& resolved, const std::vector<SegmentEntry>& entries,
                                       const TimelineRange& range, const std::optional<SceneTimelineSegmentKind>& kind,
                                       engine::Patches& patches, bool select, const engine::Env& env)
{
    auto ab = checked_range(resolved, range);
    if (!ab) return dravel_error::fail(ab.error());
    auto [a, b] = *ab;
    if (a == b) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const SegmentEntry& e) { return e.start <= a && a <= e.end; });
        if (it == entries.end()) {
            DRAVEL_ERROR(kTarget, "No segment found at time: {}", tick_debug_text(a));
            return {};
        }
        a = it->start;
        b = it->end;
    }

    struct Answer {
        dravel_interval_utils::OverlapKind kind;
        Tick s, e;
    };
    std::unordered_map<std::string_view, Answer> answers;
    for (const SegmentEntry& e : entries) {
        if (!e.segment) continue;
        auto overlap = dravel_interval_utils::check_overlap_range(a, b, e.start, e.end);
        if (overlap == dravel_interval_utils::OverlapKind::Disjoint) continue;
        answers.insert_or_assign(e.segment->id, Answer{overlap, e.start, e.end});
    }

    for (const auto& [scene_id, scene] : project.scenes) {
        SceneTimelinePatchBuilder builder(scene.timeline, SceneTimelineScope{project_id, scene_id});
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            auto it = answers.find(segment_id);
            if (it == answers.end()) continue;
            const Answer& ans = it->second;
            const double s = segment.start;
            const double d = segment.duration;
            using dravel_interval_utils::OverlapKind;
            switch (ans.kind) {
            case OverlapKind::Covered:
                builder.remove_segments(segment_id);
                break;
            case OverlapKind::CoversMiddle: {
                const double before = to_seconds(sub_ticks(a, ans.s));
                const double after = to_seconds(sub_ticks(ans.e, b));
                SceneTimelineSegment left = segment;
                left.duration = before;
                builder.insert_segments(segment_id, std::move(left));
                SceneTimelineSegment right = segment;
                right.id = dravel_timeline_ops::new_uuid();
                right.start = s + d - after;
                right.duration = after;
                std::string right_id = right.id;
                builder.insert_segments(std::move(right_id), std::move(right));
                break;
            }
            case OverlapKind::CoversStart: {
                const double length = to_seconds(sub_ticks(b, ans.s));
                SceneTimelineSegment moved = segment;
                moved.start = s + length;
                moved.duration = d - length;
                builder.insert_segments(segment_id, std::move(moved));
                break;
            }
            case OverlapKind::CoversEnd: {
                SceneTimelineSegment cut = segment;
                cut.duration = d - to_seconds(sub_ticks(ans.e, a));
                builder.insert_segments(segment_id, std::move(cut));
                break;
            }
            case OverlapKind::Disjoint:
                break;
            }
        }
        builder.commit(patches);
    }

    if (!kind) return {};

    auto span = std::find_if(resolved.scene_spans.begin(), resolved.scene_spans.end(),
                             [&](const auto& sp) { return sp.start <= a && a < sp.end; });
    if (span == resolved.scene_spans.end()) {
        DRAVEL_ERROR(kTarget, "No scene found in position to update segment: {}", tick_debug_text(a));
        return {};
    }
    auto created_at = engine::unix_time(env);
    if (!created_at) return dravel_error::fail(created_at.error());
    SceneTimelineSegment segment;
    segment.id = dravel_timeline_ops::new_uuid();
    segment.kind = *kind;
    segment.start = to_seconds(sub_ticks(a, span->start));
    segment.duration = to_seconds(sub_ticks(b, a));
    segment.edited = true;
    segment.group = std::nullopt;
    segment.order = 0;
    segment.created_at = *created_at;
    const std::string new_id = segment.id;
    SceneTimelinePatchBuilder builder(span->scene->timeline, SceneTimelineScope{project_id, span->scene->id});
    builder.insert_segments(new_id, std::move(segment));
    builder.commit(patches);

    if (select) {
        ProjectPatchBuilder p(project, ProjectScope{project_id});
        p.set_timeline_selection({TimelineSelection{span->scene->id, new_id}});
        p.commit(patches);
    }
    return {};
}

namespace {

template <class Apply>
void update_selected(const Project& project, const std::string& project_id, const Selection& selection,
                     engine::Patches& patches, Apply apply)
{
    for (const auto& [scene_id, scene] : project.scenes) {
        SceneTimelinePatchBuilder builder(scene.timeline, SceneTimelineScope{project_id, scene_id});
        if (!selection.empty()) {
            for (const auto& [segment_id, segment] : scene.timeline.segments) {
                if (!holds_entry(selection, scene_id, segment_id)) continue;
                SceneTimelineSegment copy = segment;
                if (apply(copy.kind)) builder.insert_segments(segment_id, std::move(copy));
            }
        }
        builder.commit(patches);
    }
}

} // namespace

void update_layouts_for_selection(const Project& project, const std::string& project_id, const Selection& selection,
                                  const LayoutUpdate& update, engine::Patches& patches)
{
    update_selected(project, project_id, selection, patches, [&](SceneTimelineSegmentKind& kind) {
        if (!std::holds_alternative<SceneTimelineSegmentKind::Layout>(kind.value)) return false;
        apply_to_segment_kind(update, kind);
        return true;
    });
}

void update_screen_zooms_for_selection(const Project& project, const std::string& project_id,
                                       const Selection& selection, const ScreenZoomUpdate& update,
                                       engine::Patches& patches)
{
    update_selected(project, project_id, selection, patches, [&](SceneTimelineSegmentKind& kind) {
        auto* zoom = std::get_if<SceneTimelineSegmentKind::ScreenZoom>(&kind.value);
        if (!zoom) return false;
        const bool reset_factor = update.reset_zoom_factor.value_or(false);
        const bool reset_focus = update.reset_focus_point.value_or(false);
        if (!zoom->screen_zoom) {
            ScreenZoom z;
            z.zoom_factor = reset_factor ? std::nullopt : update.zoom_factor;
            z.focus_point = reset_focus ? std::nullopt : update.focus_point;
            zoom->screen_zoom = std::move(z);
        } else {
            ScreenZoom& z = *zoom->screen_zoom;
            if (reset_factor) z.zoom_factor = std::nullopt;
            else if (update.zoom_factor) z.zoom_factor = update.zoom_factor;
            if (reset_focus) z.focus_point = std::nullopt;
            else if (update.focus_point) z.focus_point = update.focus_point;
        }
        return true;
    });
}

dravel_error::Result<void> check_position(const TimelinePosition& position)
{
    if (!is_finite_position(position))
        return dravel_error::fail("Invalid timeline position: the time is not a finite number of seconds");
    return {};
}

dravel_error::Result<std::pair<Tick, Tick>> checked_range(const ResolvedTimeline& resolved, const TimelineRange& range)
{
    if (auto ok = check_position(range.start); !ok) return dravel_error::fail(ok.error());
    if (auto ok = check_position(range.end); !ok) return dravel_error::fail(ok.error());
    auto ab = timeline::resolve::absolute_range(resolved, range);
    if (!ab) return ab;
    if (ab->second < ab->first)
        return dravel_error::fail(fmt::format("Invalid timeline range: the end ({}) lies before the start ({})",
                                              dravel_interval_utils::tick_plain_text(ab->second),
                                              dravel_interval_utils::tick_plain_text(ab->first)));
    return ab;
}

} // namespace dravel_store::store::project
