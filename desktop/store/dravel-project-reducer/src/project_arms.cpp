// Arms that set the project's own fields and dialogs, its selection, the
// audio settings of selected clips, and the project-wide part of take and
// clip commands.

#include <algorithm>
#include <cmath>

#include <dravel_interval_utils/interval.hpp>
#include <dravel_log/log.hpp>

#include "arms.hpp"

namespace dravel_store::store::project {

namespace {

using K = CommandKind;

ArmResult done_normally() { return Flow::Continue; }

template <class Set>
ArmResult one_field(const Cx& cx, Set set)
{
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    set(b);
    b.commit(cx.patches);
    return done_normally();
}

bool same_entry(const TimelineSelection& a, const TimelineSelection& b)
{
    return a.scene_id == b.scene_id && a.segment_id == b.segment_id;
}

bool contains(const Selection& list, const TimelineSelection& entry)
{
    return std::any_of(list.begin(), list.end(), [&](const TimelineSelection& e) { return same_entry(e, entry); });
}

// Keeps a locked custom layout source the same shape in pixels on a new
// output size. A zero size on either side leaves no shape to keep (the
// division would store NaN or infinity), so such a source stays as it is.
bool refit_locked_source(CustomLayoutSource& source, double old_w, double old_h, double new_w, double new_h)
{
    const double previous_width = source.width_ratio * old_w;
    const double previous_height = source.height_ratio * old_h;
    const double aspect = previous_width / previous_height;
    const double new_width = source.width_ratio * new_w;
    const double new_height = new_width / aspect;
    const double ratio = new_height / new_h;
    if (!std::isfinite(aspect) || aspect == 0.0 || !std::isfinite(ratio)) {
        DRAVEL_WARN(kTarget,
                    "Custom layout source {} keeps its ratios: no aspect ratio to preserve between {}x{} and {}x{}",
                    source.id, old_w, old_h, new_w, new_h);
        return false;
    }
    DRAVEL_INFO(kTarget,
                "Updating custom layout source to preserve aspect ratio - Previous: width_ratio={}, "
                "height_ratio={}, width={}, height={}, aspect_ratio={} | New: width_ratio={}, height_ratio={}, "
                "width={}, height={}",
                source.width_ratio, source.height_ratio, previous_width, previous_height, aspect, source.width_ratio,
                ratio, new_width, new_height);
    source.height_ratio = ratio;
    return true;
}

ArmResult render_target_update(const Cx& cx, const RenderTarget& target)
{
    ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
    b.set_render_target(target);
    b.commit(cx.patches);
    const double old_w = cx.project.render_target.width;
    const double old_h = cx.project.render_target.height;
    const double new_w = target.width;
    const double new_h = target.height;
    for (const auto& [scene_id, scene] : cx.project.scenes) {
        SceneTimelinePatchBuilder sb(scene.timeline, SceneTimelineScope{cx.project_id, scene_id});
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            const auto* layout = std::get_if<SceneTimelineSegmentKind::Layout>(&segment.kind.value);
            if (!layout || !layout->layout_kind) continue;
            const auto* custom = std::get_if<LayoutKind::Custom>(&layout->layout_kind->value);
            if (!custom) continue;
            SceneTimelineSegment copy = segment;
            auto& sources = std::get<LayoutKind::Custom>(
                                std::get<SceneTimelineSegmentKind::Layout>(copy.kind.value).layout_kind->value)
                                .sources;
            bool any_locked = false;
            for (CustomLayoutSource& source : sources) {
                if (!source.lock_aspect_ratio.value_or(false)) continue;
                any_locked = true;
                refit_locked_source(source, old_w, old_h, new_w, new_h);
            }
            if (any_locked) sb.insert_segments(segment_id, std::move(copy));
        }
        sb.commit(cx.patches);
    }
    return done_normally();
}

ArmResult binding_batch_update(const Cx& cx, const std::vector<SourceBindingUpdate>& bindings)
{
    for (const SourceBindingUpdate& entry : bindings) {
        auto it = cx.project.sources.find(entry.project_source);
        if (it == cx.project.sources.end()) {
            DRAVEL_WARN(kTarget, "Received source batch update, but project source was not found {}",
                        entry.project_source);
            continue;
        }
        ProjectSourcePatchBuilder b(it->second, ProjectSourceScope{cx.project_id, entry.project_source});
        b.set_binded_source(entry.source);
        b.commit(cx.patches);
    }
    return done_normally();
}

struct AudioMessages {
    const char* scene;
    const char* segment;
};

template <class Change>
ArmResult audio_update(const Cx& cx, const Selection& selection, AudioMessages messages, Change change)
{
    for (const TimelineSelection& entry : selection) {
        const Scene* scene = find_scene(cx.project, entry.scene_id);
        if (!scene) {
            DRAVEL_WARN(kTarget, "{}{}", messages.scene, entry.scene_id);
            continue;
        }
        auto it = scene->timeline.segments.find(entry.segment_id);
        if (it == scene->timeline.segments.end()) {
            DRAVEL_WARN(kTarget, "{}{}", messages.segment, entry.segment_id);
            continue;
        }
        const auto* audio = std::get_if<SceneTimelineSegmentKind::AudioClip>(&it->second.kind.value);
        if (!audio) continue;
        SceneTimelineSegmentKind::AudioClip kind = *audio;
        change(kind);
        SceneTimelineSegmentPatchBuilder b(it->second,
                                           SceneTimelineSegmentScope{cx.project_id, entry.scene_id, entry.segment_id});
        b.set_kind(SceneTimelineSegmentKind(std::move(kind)));
        b.commit(cx.patches);
    }
    return done_normally();
}

ArmResult contents_delete(const Cx& cx, const CommandKind::ProjectContentsDelete& c)
{
    if (c.delete_medias) {
        ProjectPatchBuilder b(cx.project, ProjectScope{cx.project_id});
        for (const auto& [id, media] : cx.project.medias) b.remove_medias(id);
        b.commit(cx.patches);
    }
    if (c.delete_takes) {
        for (const auto& [scene_id, scene] : cx.project.scenes) {
            ScenePatchBuilder takes(scene, SceneScope{cx.project_id, scene_id});
            for (const auto& [take_id, take] : scene.takes) takes.remove_takes(take_id);
            takes.commit(cx.patches);
            ScenePatchBuilder timeline(scene, SceneScope{cx.project_id, scene_id});
            timeline.set_timeline(SceneTimeline{});
            timeline.commit(cx.patches);
        }
    }
    return done_normally();
}

ArmResult take_delete(const Cx& cx)
{
    const std::string* scene_id = cx.command.scope ? scope_scene_id(*cx.command.scope) : nullptr;
    if (!scene_id) return dravel_error::fail("No scene id in scope for take delete command");
    const std::string* take_id = nullptr;
    if (const auto* t = std::get_if<TakeScope>(&cx.command.scope->value)) take_id = &t->take_id;
    else if (const auto* c = std::get_if<ClipScope>(&cx.command.scope->value)) take_id = &c->take_id;
    if (!take_id) return dravel_error::fail("No take id in scope for take delete command");
    for (const auto& [id, scene] : cx.project.scenes) {
        SceneTimelinePatchBuilder b(scene.timeline, SceneTimelineScope{cx.project_id, id});
        for (const auto& [segment_id, segment] : scene.timeline.segments) {
            const std::string* seg_scene = nullptr;
            const std::string* seg_take = nullptr;
            if (const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&segment.kind.value)) {
                seg_scene = &v->scene_id;
                seg_take = &v->take_id;
            } else if (const auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&segment.kind.value)) {
                seg_scene = &a->scene_id;
                seg_take = &a->take_id;
            }
            if (seg_scene && *seg_scene == *scene_id && *seg_take == *take_id) b.remove_segments(segment_id);
        }
        b.commit(cx.patches);
    }
    return done_normally();
}

ArmResult start_offset_update_all(const Cx& cx, const CommandKind::ClipStartOffsetUpdateAllForMedia& c)
{
    // A start offset is a place in the media; a negative or non-finite one
    // points nowhere and would break playback and export of the clip.
    if (!std::isfinite(c.start_offset) || c.start_offset < 0.0)
        return dravel_error::fail(fmt::format(
            "Invalid start offset: {} is not a finite number of seconds of zero or more", c.start_offset));
    for (const auto& [scene_id, scene] : cx.project.scenes) {
        for (const auto& [take_id, take] : scene.takes) {
            for (const auto& [clip_id, clip] : take.clips) {
                if (clip.media != c.media_id) continue;
                ClipPatchBuilder b(clip, ClipScope{cx.project_id, scene_id, take_id, clip_id});
                b.set_start_offset(c.start_offset);
                b.commit(cx.patches);
            }
        }
    }
    return done_normally();
}

} // namespace

std::optional<ArmResult> project_arm(const Cx& cx)
{
    const CommandKind& kind = cx.command.kind;
    const Project& project = cx.project;

    if (const auto* c = kind.get_if<K::SelectActiveProjectTool>())
        return one_field(cx, [&](auto& b) { b.set_active_tool(c->tool); });
    if (const auto* c = kind.get_if<K::ProjectStorageStatusUpdate>())
        return one_field(cx, [&](auto& b) { b.set_storage_status(c->status); });
    if (const auto* c = kind.get_if<K::ProjectActiveEditPanelUpdate>())
        return one_field(cx, [&](auto& b) { b.set_active_edit_panel(c->panel); });
    if (const auto* c = kind.get_if<K::ProjectClosingUpdate>())
        return one_field(cx, [&](auto& b) { b.set_closing(c->closing); });
    if (const auto* c = kind.get_if<K::AdviceCreate>())
        return one_field(cx, [&](auto& b) { b.insert_advices(c->advice.id, c->advice); });
    if (const auto* c = kind.get_if<K::AdviceClose>())
        return one_field(cx, [&](auto& b) { b.remove_advices(c->id); });
    if (const auto* c = kind.get_if<K::ProjectRenderTargetUpdate>()) return render_target_update(cx, c->target);
    if (const auto* c = kind.get_if<K::ProjectSourceBindingBatchUpdate>()) return binding_batch_update(cx, c->bindings);

    // Selection, range and tool.
    if (const auto* c = kind.get_if<K::ProjectTimelineSelectionUpdate>()) {
        Selection next = c->prevent_group_selection.value_or(false) ? c->selection
                                                                   : expand_selection_to_groups(project, c->selection);
        return one_field(cx, [&](auto& b) { b.set_timeline_selection(std::move(next)); });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineSelectionAdd>()) {
        Selection list = project.timeline_selection;
        for (const auto& entry : expand_selection_to_groups(project, c->selection)) {
            if (!contains(list, entry)) list.push_back(entry);
        }
        return one_field(cx, [&](auto& b) { b.set_timeline_selection(std::move(list)); });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineSelectionXor>()) {
        Selection list = project.timeline_selection;
        for (const auto& entry : expand_selection_to_groups(project, c->selection)) {
            if (contains(project.timeline_selection, entry)) {
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const TimelineSelection& e) { return same_entry(e, entry); }),
                           list.end());
            } else {
                list.push_back(entry);
            }
        }
        return one_field(cx, [&](auto& b) { b.set_timeline_selection(std::move(list)); });
    }
    if (kind.holds<K::ProjectTimelineSelectionSelectAll>()) {
        Selection list;
        for (const auto& [scene_id, scene] : project.scenes) {
            for (const auto& [segment_id, segment] : scene.timeline.segments) list.push_back({scene_id, segment_id});
        }
        return one_field(cx, [&](auto& b) { b.set_timeline_selection(std::move(list)); });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineRangeUpdate>()) {
        if (c->range) {
            // A stored range is the default of later cuts and transcript
            // edits: it must hold real times and not run backwards.
            if (auto ok = check_position(c->range->start); !ok) return dravel_error::fail(ok.error());
            if (auto ok = check_position(c->range->end); !ok) return dravel_error::fail(ok.error());
            // The range follows the pointer while the user drags: compare
            // without resolving the timeline when both ends count from the
            // same origin.
            const auto* a0 = std::get_if<TimelinePosition::Absolute>(&c->range->start.value);
            const auto* a1 = std::get_if<TimelinePosition::Absolute>(&c->range->end.value);
            const auto* r0 = std::get_if<TimelinePosition::Relative>(&c->range->start.value);
            const auto* r1 = std::get_if<TimelinePosition::Relative>(&c->range->end.value);
            const bool same_origin = (a0 && a1) || (r0 && r1 && r0->scene_id == r1->scene_id);
            const bool inverted = a0 && a1   ? a1->project_time < a0->project_time
                                  : r0 && r1 && same_origin ? r1->scene_time < r0->scene_time
                                                            : false;
            if (inverted) {
                const double t0 = a0 ? a0->project_time : r0->scene_time;
                const double t1 = a1 ? a1->project_time : r1->scene_time;
                return dravel_error::fail(
                    fmt::format("Invalid timeline range: the end ({}) lies before the start ({})",
                                dravel_interval_utils::tick_plain_text(dravel_interval_utils::to_ticks(t1)),
                                dravel_interval_utils::tick_plain_text(dravel_interval_utils::to_ticks(t0))));
            }
            if (!same_origin) {
                auto resolved = timeline::resolve::resolve(project);
                auto ab = timeline::resolve::absolute_range(resolved, *c->range);
                if (ab && ab->second < ab->first) return dravel_error::fail(checked_range(resolved, *c->range).error());
            }
        }
        return one_field(cx, [&](auto& b) { b.set_timeline_range(c->range); });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineToolUpdate>())
        return one_field(cx, [&](auto& b) { b.set_timeline_tool(c->tool); });

    // Audio settings of selected clips.
    if (const auto* c = kind.get_if<K::ProjectTimelineAudioVolumeUpdate>()) {
        return audio_update(cx, c->selection,
                            {"Received timeline audio volume update, but scene was not found ",
                             "Received timeline audio volume update, but audio segment was not found "},
                            [&](auto& k) { k.volume_filter = c->volume; });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineAudioNoiseCancellingStrengthUpdate>()) {
        return audio_update(
            cx, c->selection,
            {"Received timeline audio noise cancelling strength update, but scene was not found ",
             "Received timeline audio noise cancelling strength update, but audio segment was not found "},
            [&](auto& k) { k.noise_cancelling_filter = c->strength; });
    }
    if (const auto* c = kind.get_if<K::ProjectTimelineAudioNoiseCancellingModeUpdate>()) {
        return audio_update(cx, c->selection,
                            {"Received timeline audio noise cancelling mode update, but scene was not found ",
                             "Received timeline audio noise cancelling mode update, but audio segment was not found "},
                            [&](auto& k) { k.noise_cancelling_mode = c->mode; });
    }

    // Contents and dialogs.
    if (const auto* c = kind.get_if<K::ProjectContentsDelete>()) return contents_delete(cx, *c);
    if (kind.holds<K::ProjectExportVideoDialogOpen>())
        return one_field(cx, [&](auto& b) { b.set_export_video_dialog(ExportVideoDialog{}); });
    if (kind.holds<K::ProjectExportVideoDialogClose>())
        return one_field(cx, [&](auto& b) { b.set_export_video_dialog(std::nullopt); });
    if (const auto* c = kind.get_if<K::ProjectExportTimelineDialogUpdate>())
        return one_field(cx, [&](auto& b) { b.set_export_timeline_dialog(c->options); });
    if (kind.holds<K::ProjectExportTimelineDialogClose>())
        return one_field(cx, [&](auto& b) { b.set_export_timeline_dialog(std::nullopt); });
    if (const auto* c = kind.get_if<K::ProjectExportRecordingsDialogUpdate>())
        return one_field(cx, [&](auto& b) { b.set_export_recordings_dialog(c->dialog); });
    if (kind.holds<K::ProjectExportRecordingsDialogClose>())
        return one_field(cx, [&](auto& b) { b.set_export_recordings_dialog(std::nullopt); });
    if (const auto* c = kind.get_if<K::ProjectTakePreviewDialogOpen>())
        return one_field(cx, [&](auto& b) { b.set_take_preview_dialog(c->dialog); });
    if (kind.holds<K::ProjectTakePreviewDialogClose>())
        return one_field(cx, [&](auto& b) { b.set_take_preview_dialog(std::nullopt); });
    if (const auto* c = kind.get_if<K::ProjectTakePreviewDialogMainClipIdUpdate>()) {
        if (!project.take_preview_dialog) return done_normally();
        TakePreviewDialog dialog = *project.take_preview_dialog;
        dialog.main_clip_id = c->main_clip_id;
        return one_field(cx, [&](auto& b) { b.set_take_preview_dialog(std::move(dialog)); });
    }
    if (const auto* c = kind.get_if<K::ProjectRecoveryDialogOpen>())
        return one_field(cx, [&](auto& b) { b.set_recovery_dialog(RecoveryDialog{c->medias}); });
    if (const auto* c = kind.get_if<K::ProjectRecoveryDialogMediasAdd>()) {
        RecoveryDialog dialog = project.recovery_dialog.value_or(RecoveryDialog{});
        dialog.medias.insert(dialog.medias.end(), c->medias.begin(), c->medias.end());
        return one_field(cx, [&](auto& b) { b.set_recovery_dialog(std::move(dialog)); });
    }
    if (kind.holds<K::ProjectRecoveryDialogClose>())
        return one_field(cx, [&](auto& b) { b.set_recovery_dialog(std::nullopt); });

    // Takes and clips.
    if (const auto* c = kind.get_if<K::TakeCreate>()) {
        return one_field(cx, [&](auto& b) {
            for (const Media& media : c->medias) b.insert_medias(media.id, media);
        });
    }
    if (kind.holds<K::TakeDelete>()) return take_delete(cx);
    if (const auto* c = kind.get_if<K::ClipStartOffsetUpdateAllForMedia>()) return start_offset_update_all(cx, *c);

    return std::nullopt;
}

} // namespace dravel_store::store::project
