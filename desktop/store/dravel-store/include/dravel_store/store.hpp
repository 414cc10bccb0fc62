#pragma once

// The store schema's hand-written behaviour over the generated state types
// (<dravel_store/generated/state.hpp>): default values, scope accessors,
// lookups, the persistence test, patch routing and sequenced application.
// Commands and their reduction: <dravel_store/commands.hpp>.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_store/generated/state.hpp>

namespace dravel_store {

// ---- defaults ---------------------------------------------------------------

// {"youtube", 1920, 1080}: also what a project without a stored render target gets.
RenderTarget default_render_target();
// A new, empty project: gradient background (117, 58, 136) to (204, 43, 90),
// the default render target, paused playback, transcript panel shown.
Project new_project();
Settings default_settings();
Root default_root();
// The tree the store manager starts from, at patch sequence 0.
Store default_store();

// ---- scopes -----------------------------------------------------------------

// The project id of a project-level scope (Project, Scene, Take, Clip, Media,
// SceneTimeline, SceneTimelineSegment, ProjectSource, ProjectTimeline,
// ProjectBackground, Playback, RenderTarget); nullptr for every other kind.
const std::string* scope_project_id(const Scope& scope);
// The scene id of Scene, Take, Clip, SceneTimeline and SceneTimelineSegment scopes.
const std::string* scope_scene_id(const Scope& scope);
SceneTimelineScope scene_timeline_scope(const SceneScope& scene);
ClipScope clip_scope(const TakeScope& take, std::string clip_id);

// ---- lookups ----------------------------------------------------------------

const Project* find_project(const Root& root, std::string_view project_id);
const Scene* find_project_child(const Root& root, std::string_view project_id, std::string_view scene_id);
const Take* find_project_grandchild(const Root& root, std::string_view project_id, std::string_view scene_id,
                                    std::string_view take_id);
const Media* find_project_media(const Root& root, std::string_view project_id, std::string_view media_id);
const ProjectSource* find_project_source(const Root& root, std::string_view project_id,
                                         std::string_view project_source_id);

const Scene* find_scene(const Project& project, std::string_view scene_id);
const Take* find_take(const Project& project, std::string_view scene_id, std::string_view take_id);
const Clip* find_clip(const Project& project, std::string_view scene_id, std::string_view take_id,
                      std::string_view clip_id);
const Media* find_media(const Project& project, std::string_view media_id);

// Scenes and project sources by (seq, id), both compared as byte strings.
std::vector<const Scene*> ordered_scenes(const Project& project);
std::vector<const ProjectSource*> ordered_sources(const Project& project);

// ---- persistence ------------------------------------------------------------

// True when the patch changes saved project data; reads only which entries are set.
bool is_persistent(const PatchKind& kind);

} // namespace dravel_store

namespace dravel_store::store {

inline constexpr std::string_view kPatchSequenceGap = "Patch sequence is not contiguous";

// Applies one patch where its kind and scope lead. Gives the reverse patch
// (same kind, a copy of the scope), or none when the entity does not exist or
// the scope does not fit the kind. Fails only on a list position outside its
// list, leaving the tree unchanged.
dravel_error::Result<std::optional<GenericPatch>> apply_patch(Root& root, const GenericPatch& patch);

// Applies records strictly in sequence: stale ones are skipped with a
// warning, a gap stops the batch with kPatchSequenceGap. On success the
// reverse patches come back last record first, ready to be applied in order.
// On failure the records before the failing one stay applied.
dravel_error::Result<std::vector<std::shared_ptr<const GenericPatch>>> apply_patch_records(
    Store& store, std::span<const GenericPatchRecord> records);

} // namespace dravel_store::store
