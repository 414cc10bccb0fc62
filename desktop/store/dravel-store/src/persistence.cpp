#include "dravel_store/store.hpp"

namespace dravel_store {

namespace {

template <class T>
bool set(const std::optional<T>& slot)
{
    return slot.has_value();
}

template <class C>
    requires requires(const C& c) { c.empty(); }
bool set(const C& collection)
{
    return !collection.empty();
}

// Editor state, dialogs, playback and media file locations live only in
// memory, so patches that touch nothing else leave a project unsaved.
bool persistent(const ProjectPatch& p)
{
    return set(p.id) || set(p.name) || set(p.scenes) || set(p.scenes_minsert) || set(p.scenes_mremove) ||
           set(p.sources) || set(p.sources_minsert) || set(p.sources_mremove) || set(p.medias) ||
           set(p.medias_minsert) || set(p.medias_mremove) || set(p.timeline) || set(p.render_target);
}

bool persistent(const ScenePatch& p)
{
    return set(p.id) || set(p.seq) || set(p.name) || set(p.script) || set(p.takes) || set(p.takes_minsert) ||
           set(p.takes_mremove) || set(p.timeline);
}

bool persistent(const MediaPatch& p)
{
    return set(p.id) || set(p.kind) || set(p.status) || set(p.source) || set(p.project_source) ||
           set(p.duration) || set(p.transcription_status) || set(p.hidden_cursor) || set(p.prefers_mirrored);
}

bool persistent(const ProjectSourcePatch& p)
{
    return set(p.id) || set(p.seq) || set(p.name) || set(p.kind) || set(p.enabled) ||
           set(p.preferred_source_affinities) || set(p.preferred_source_affinities_linsert) ||
           set(p.preferred_source_affinities_lremove) || set(p.preferred_source_affinities_lappend) ||
           set(p.preferred_source_configuration);
}

// Every entry of these kinds is saved.
bool persistent(const TakePatch& p) { return has_changes(p); }
bool persistent(const ClipPatch& p) { return has_changes(p); }
bool persistent(const SceneTimelinePatch& p) { return has_changes(p); }
bool persistent(const SceneTimelineSegmentPatch& p) { return has_changes(p); }
bool persistent(const ProjectTimelinePatch& p) { return has_changes(p); }
bool persistent(const ProjectBackgroundPatch& p) { return has_changes(p); }

template <class P>
bool persistent(const P&)
{
    return false;
}

} // namespace

bool is_persistent(const PatchKind& kind)
{
    return std::visit([](const auto& patch) { return persistent(patch); }, kind.value);
}

} // namespace dravel_store
