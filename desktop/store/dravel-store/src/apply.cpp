#include "dravel_store/store.hpp"

#include <dravel_log/log.hpp>

namespace dravel_store::store {

namespace {

using Applied = dravel_error::Result<std::optional<GenericPatch>>;

template <class E, class P>
Applied run(E& entity, const P& patch, const Scope& scope)
{
    auto reverse = apply_patch(entity, patch);
    if (!reverse) return dravel_error::fail(std::move(reverse.error()));
    GenericPatch out;
    out.kind = PatchKind(std::move(*reverse));
    out.scope = scope;
    return std::optional<GenericPatch>(std::move(out));
}

Applied nothing() { return std::optional<GenericPatch>(); }

template <class Map>
typename Map::mapped_type* entry(Map& map, const std::string& id)
{
    if (map.empty()) return nullptr;
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

Project* project_of(Root& root, const Scope& scope)
{
    const std::string* id = scope_project_id(scope);
    return id ? entry(root.projects, *id) : nullptr;
}

Scene* scene_of(Root& root, const Scope& scope)
{
    const std::string* scene_id = scope_scene_id(scope);
    if (!scene_id) return nullptr;
    Project* project = project_of(root, scope);
    return project ? entry(project->scenes, *scene_id) : nullptr;
}

Take* take_of(Root& root, const Scope& scope)
{
    const std::string* take_id = nullptr;
    if (const auto* s = std::get_if<TakeScope>(&scope.value)) take_id = &s->take_id;
    if (const auto* s = std::get_if<ClipScope>(&scope.value)) take_id = &s->take_id;
    if (!take_id) return nullptr;
    Scene* scene = scene_of(root, scope);
    return scene ? entry(scene->takes, *take_id) : nullptr;
}

// Each kind is applied at exactly one place of the tree; a scope that does
// not lead there (wrong kind, unknown id) changes nothing.
struct Router {
    Root& root;
    const Scope& scope;

    Applied operator()(const RootPatch& p) { return run(root, p, scope); }
    Applied operator()(const AppPatch& p) { return run(root.app, p, scope); }
    Applied operator()(const SettingsPatch& p) { return run(root.settings, p, scope); }
    Applied operator()(const WindowsPatch& p) { return run(root.windows, p, scope); }
    Applied operator()(const ActivityPatch& p) { return run(root.app.activity, p, scope); }
    Applied operator()(const PermissionsPatch& p) { return run(root.app.permissions, p, scope); }
    Applied operator()(const RecentProjectsPatch& p) { return run(root.app.recent_projects, p, scope); }
    Applied operator()(const RecorderPatch& p) { return run(root.recorder, p, scope); }
    Applied operator()(const TeleprompterPatch& p) { return run(root.teleprompter, p, scope); }
    Applied operator()(const CapturePatch& p) { return run(root.capture, p, scope); }
    Applied operator()(const PlayerPatch& p) { return run(root.player, p, scope); }
    Applied operator()(const FeedbackReportingPatch& p) { return run(root.feedback_reporting, p, scope); }
    Applied operator()(const AccountPatch& p) { return run(root.account, p, scope); }

    Applied operator()(const NotificationPatch& p)
    {
        const auto* s = std::get_if<NotificationScope>(&scope.value);
        Notification* n = s ? entry(root.app.notifications, s->notification_id) : nullptr;
        return n ? run(*n, p, scope) : nothing();
    }
    Applied operator()(const SourcePatch& p)
    {
        const auto* s = std::get_if<SourceScope>(&scope.value);
        Source* source = s ? entry(root.app.sources, s->source_id) : nullptr;
        return source ? run(*source, p, scope) : nothing();
    }
    Applied operator()(const ProjectLoadingSessionPatch& p)
    {
        const auto* s = std::get_if<ProjectLoadingSessionScope>(&scope.value);
        ProjectLoadingSession* session =
            s ? entry(root.project_loading_sessions, s->project_loading_session_id) : nullptr;
        return session ? run(*session, p, scope) : nothing();
    }

    Applied operator()(const ProjectPatch& p)
    {
        Project* project = project_of(root, scope);
        return project ? run(*project, p, scope) : nothing();
    }
    Applied operator()(const ProjectTimelinePatch& p)
    {
        Project* project = project_of(root, scope);
        return project ? run(project->timeline, p, scope) : nothing();
    }
    Applied operator()(const ProjectBackgroundPatch& p)
    {
        Project* project = project_of(root, scope);
        return project ? run(project->timeline.background, p, scope) : nothing();
    }
    Applied operator()(const PlaybackPatch& p)
    {
        Project* project = project_of(root, scope);
        return project ? run(project->playback, p, scope) : nothing();
    }
    Applied operator()(const RenderTargetPatch& p)
    {
        Project* project = project_of(root, scope);
        return project ? run(project->render_target, p, scope) : nothing();
    }
    Applied operator()(const ProjectSourcePatch& p)
    {
        const auto* s = std::get_if<ProjectSourceScope>(&scope.value);
        Project* project = s ? project_of(root, scope) : nullptr;
        ProjectSource* source = project ? entry(project->sources, s->project_source_id) : nullptr;
        return source ? run(*source, p, scope) : nothing();
    }
    Applied operator()(const MediaPatch& p)
    {
        const auto* s = std::get_if<MediaScope>(&scope.value);
        Project* project = s ? project_of(root, scope) : nullptr;
        Media* media = project ? entry(project->medias, s->media_id) : nullptr;
        return media ? run(*media, p, scope) : nothing();
    }
    Applied operator()(const ScenePatch& p)
    {
        Scene* scene = scene_of(root, scope);
        return scene ? run(*scene, p, scope) : nothing();
    }
    Applied operator()(const SceneTimelinePatch& p)
    {
        Scene* scene = scene_of(root, scope);
        return scene ? run(scene->timeline, p, scope) : nothing();
    }
    Applied operator()(const SceneTimelineSegmentPatch& p)
    {
        const auto* s = std::get_if<SceneTimelineSegmentScope>(&scope.value);
        Scene* scene = s ? scene_of(root, scope) : nullptr;
        SceneTimelineSegment* segment =
            scene ? entry(scene->timeline.segments, s->scene_timeline_segment_id) : nullptr;
        return segment ? run(*segment, p, scope) : nothing();
    }
    Applied operator()(const TakePatch& p)
    {
        Take* take = take_of(root, scope);
        return take ? run(*take, p, scope) : nothing();
    }
    Applied operator()(const ClipPatch& p)
    {
        const auto* s = std::get_if<ClipScope>(&scope.value);
        Take* take = s ? take_of(root, scope) : nullptr;
        Clip* clip = take ? entry(take->clips, s->clip_id) : nullptr;
        return clip ? run(*clip, p, scope) : nothing();
    }
};

} // namespace

Applied apply_patch(Root& root, const GenericPatch& patch)
{
    return std::visit(Router{root, patch.scope}, patch.kind.value);
}

dravel_error::Result<std::vector<std::shared_ptr<const GenericPatch>>> apply_patch_records(
    Store& store, std::span<const GenericPatchRecord> records)
{
    std::vector<std::shared_ptr<const GenericPatch>> reverses;
    for (const GenericPatchRecord& record : records) {
        const std::uint32_t current = store.patch_sequence;
        if (record.sequence <= current) {
            DRAVEL_WARN("dravel_store::store",
                        "Received patch with sequence number less than or equal to the current patch sequence "
                        "number, ignoring it. Current: {}, received: {}",
                        current, record.sequence);
            continue;
        }
        if (static_cast<std::uint64_t>(record.sequence) != static_cast<std::uint64_t>(current) + 1)
            return dravel_error::fail(std::string(kPatchSequenceGap));
        auto reverse = apply_patch(store.root, record.patch);
        // A patch that cannot be applied is not consumed: the batch stops
        // before it, like at a gap.
        if (!reverse) return dravel_error::fail(std::move(reverse.error()));
        if (*reverse) reverses.push_back(std::make_shared<const GenericPatch>(std::move(**reverse)));
        store.patch_sequence = record.sequence;
    }
    std::reverse(reverses.begin(), reverses.end());
    return reverses;
}

} // namespace dravel_store::store
