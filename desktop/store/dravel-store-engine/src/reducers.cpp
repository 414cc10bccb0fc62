// The reducers of the walk, in one unit: each unit that reads the generated
// store header costs seconds to compile.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_core/sequence.hpp>

#include "command_kind.hpp"
#include "dravel_store_engine/reduce.hpp"
#include "dravel_store_engine/values.hpp"

namespace dravel_store::engine {

dravel_error::Result<Patches> reduce(const Store& store, const GenericCommand& command, const Reducers& reducers)
{
    // The generated reducer records the root's own fields and then runs the
    // recorder and settings reducers; only its root patch is taken here, so
    // that those two run at their place in the dispatcher's order.
    Patches base;
    if (auto done = store::reduce_command_kind(store.root, command, base); !done)
        return dravel_error::fail(std::move(done.error()));
    Patches patches;
    if (!base.empty() && std::holds_alternative<RootPatch>(base.front().kind.value))
        patches.push_back(std::move(base.front()));
    if (auto done = store::dispatch_root_command(store.root, command, patches, reducers); !done)
        return dravel_error::fail(std::move(done.error()));
    return patches;
}

namespace {

// Where each take, clip and segment id of a project is used.
class IdTable {
public:
    Step add_scene(const Scene& scene, const std::string* skipped_take = nullptr)
    {
        for (const auto& [key, take] : scene.takes) {
            if (skipped_take && take.id == *skipped_take) continue;
            if (auto ok = add_take(scene.id, take); !ok) return ok;
        }
        for (const auto& [key, segment] : scene.timeline.segments) {
            if (auto ok = add(segments_, "Timeline segment", segment.id, scene.id); !ok) return ok;
        }
        return {};
    }

    Step add_take(const std::string& scene_id, const Take& take)
    {
        if (auto ok = add(takes_, "Take", take.id, scene_id); !ok) return ok;
        for (const auto& [key, clip] : take.clips) {
            if (auto ok = add(clips_, "Clip", clip.id, scene_id); !ok) return ok;
        }
        return {};
    }

private:
    using Uses = std::unordered_map<std::string_view, std::string_view>;

    static Step add(Uses& uses, std::string_view what, const std::string& id, const std::string& scene_id)
    {
        auto [it, fresh] = uses.emplace(id, scene_id);
        if (fresh) return {};
        return dravel_error::fail(fmt::format("{} id \"{}\" is already used in scene \"{}\"", what, id, it->second));
    }

    Uses takes_;
    Uses clips_;
    Uses segments_;
};

} // namespace

Step check_unique_ids(const Project& project)
{
    IdTable ids;
    for (const auto& [id, scene] : project.scenes) {
        if (auto ok = ids.add_scene(scene); !ok) return ok;
    }
    return {};
}

Step check_scene_ids(const Project& project, const Scene& scene)
{
    IdTable ids;
    for (const auto& [id, existing] : project.scenes) {
        if (id == scene.id) continue;
        if (auto ok = ids.add_scene(existing); !ok) return ok;
    }
    return ids.add_scene(scene);
}

Step check_take_ids(const Project& project, const std::string& scene_id, const Take& take)
{
    IdTable ids;
    for (const auto& [id, existing] : project.scenes) {
        if (auto ok = ids.add_scene(existing, id == scene_id ? &take.id : nullptr); !ok) return ok;
    }
    return ids.add_take(scene_id, take);
}

} // namespace dravel_store::engine

namespace dravel_store::store {

using engine::detail::as;
using K = CommandKind;

bool is_project_scope(const Scope& scope)
{
    return scope_project_id(scope) != nullptr;
}

engine::Step dispatch_root_command(const Root& root, const GenericCommand& command, engine::Patches& patches,
                                   const engine::Reducers& reducers)
{
    if (auto done = app::reduce_command(root.app, root, command, patches); !done) return done;
    reduce_recorder_fields_command(command, patches);
    capture::reduce_command(root.capture, command, patches);
    if (const auto* c = as<K::TeleprompterFontSizeUpdate>(command)) {
        TeleprompterPatchBuilder builder(root.teleprompter);
        builder.set_font_size(c->font_size);
        builder.commit(patches);
    }
    if (const auto* c = as<K::PlayerUpdate>(command)) {
        PlayerPatchBuilder builder(root.player);
        builder.set_time(c->time).set_duration(c->duration).set_status(c->status);
        builder.commit(patches);
    }
    reduce_settings_fields_command(root.settings, command, patches);
    if (const auto* c = as<K::WindowsTeleprompterWindowUpdate>(command)) {
        WindowsPatchBuilder builder(root.windows);
        builder.set_teleprompter_window(c->window);
        builder.commit(patches);
    }
    feedback_reporting::reduce_command(root.feedback_reporting, command, patches);

    if (!command.scope) return {};
    const Scope& scope = *command.scope;
    if (const auto* s = std::get_if<ProjectLoadingSessionScope>(&scope.value)) {
        auto it = root.project_loading_sessions.find(s->project_loading_session_id);
        if (it != root.project_loading_sessions.end())
            project_loading_session::reduce_command(it->second, s->project_loading_session_id, command, patches);
        return {};
    }
    if (const std::string* project_id = scope_project_id(scope)) {
        auto it = root.projects.find(*project_id);
        if (it == root.projects.end()) return {};
        if (reducers.project) return reducers.project(it->second, root, *project_id, command, patches, reducers.env);
        return project::dispatch_nested_command(it->second, root, *project_id, command, patches, reducers.env);
    }
    return {};
}

} // namespace dravel_store::store

namespace dravel_store::store::app {

using engine::detail::as;
using engine::detail::scope_as;
using K = CommandKind;

namespace {

Source source_from_update(const SourceUpdate& u)
{
    Source s;
    s.id = u.id;
    s.kind = u.kind;
    s.name = u.name;
    s.status = u.status;
    s.authorized = u.authorized;
    s.supported_configurations = u.supported_configurations;
    s.is_default = u.is_default;
    return s;
}

// Advices addressed inside a project belong to the project reducer.
bool app_level_advice(const GenericCommand& command)
{
    return !command.scope || !is_project_scope(*command.scope);
}

engine::Step reduce_arm(const App& app, const Root& root, const GenericCommand& command, engine::Patches& patches)
{
    AppPatchBuilder builder(app);
    if (const auto* c = as<K::AppActiveScreenUpdate>(command)) {
        builder.set_active_screen(c->screen);
    } else if (const auto* c = as<K::AppPermissionsUpdate>(command)) {
        builder.set_permissions(c->update);
    } else if (const auto* c = as<K::AppActivityUpdate>(command)) {
        builder.set_activity(c->update);
    } else if (const auto* c = as<K::AppWizardDialogOpen>(command)) {
        builder.set_wizard_dialog(c->dialog);
    } else if (as<K::AppWizardDialogClose>(command)) {
        builder.set_wizard_dialog(std::nullopt);
    } else if (const auto* c = as<K::AppFramebufferMetadataUpdate>(command)) {
        for (const auto& metadata : c->metadatas) builder.insert_framebuffers(metadata.id, metadata);
    } else if (const auto* c = as<K::AdviceCreate>(command)) {
        if (!app_level_advice(command)) return {};
        builder.insert_advices(c->advice.id, c->advice);
    } else if (const auto* c = as<K::AdviceClose>(command)) {
        if (!app_level_advice(command)) return {};
        builder.remove_advices(c->id);
    } else if (const auto* c = as<K::NotificationCreate>(command)) {
        builder.insert_notifications(c->notification.id, c->notification);
    } else if (as<K::NotificationDelete>(command)) {
        const auto* scope = scope_as<NotificationScope>(command);
        if (!scope) return dravel_error::fail("NotificationDelete command must have a scope");
        builder.remove_notifications(scope->notification_id);
    } else if (const auto* c = as<K::SourcesUpdate>(command)) {
        if (c->hard_refresh.value_or(false)) {
            for (const auto& [id, source] : app.sources) {
                const bool kept = std::any_of(c->sources.begin(), c->sources.end(),
                                              [&](const SourceUpdate& u) { return u.id == id; });
                if (!kept) builder.remove_sources(id);
            }
        }
        for (const auto& update : c->sources) builder.insert_sources(update.id, source_from_update(update));
        for (const auto& id : c->removals) builder.remove_sources(id);
    } else if (const auto* c = as<K::ProjectLoadingSessionCreate>(command)) {
        builder.set_active_screen(ActiveScreen::ProjectLoading{c->session.id});
    } else if (as<K::ProjectLoadingSessionClose>(command)) {
        const auto* scope = scope_as<ProjectLoadingSessionScope>(command);
        if (!scope) return dravel_error::fail("Expected a project loading session scope");
        const auto* shown = std::get_if<ActiveScreen::ProjectLoading>(&app.active_screen.value);
        if (shown && shown->session_id == scope->project_loading_session_id)
            builder.set_active_screen(ActiveScreen::NewProject{});
    } else if (as<K::ProjectClose>(command)) {
        const auto* scope = scope_as<ProjectScope>(command);
        if (!scope) return dravel_error::fail("Expected a project scope");
        const auto* shown = std::get_if<ActiveScreen::Project>(&app.active_screen.value);
        if (shown && shown->id == scope->project_id) {
            const Project* next = nullptr;
            for (const auto& [id, project] : root.projects) {
                if (id != scope->project_id) {
                    next = &project;
                    break;
                }
            }
            if (next)
                builder.set_active_screen(ActiveScreen::Project{next->id});
            else
                builder.set_active_screen(ActiveScreen::NewProject{});
        }
    } else if (as<K::ProjectFocus>(command)) {
        const auto* scope = scope_as<ProjectScope>(command);
        if (!scope) return dravel_error::fail("Expected a project scope");
        if (root.projects.find(scope->project_id) == root.projects.end())
            return dravel_error::fail("Project not found");
        builder.set_active_screen(ActiveScreen::Project{scope->project_id});
    } else if (const auto* c = as<K::ProjectCreate>(command)) {
        if (auto ok = engine::check_unique_ids(c->project); !ok) return ok;
        builder.set_active_screen(ActiveScreen::Project{c->project.id});
    } else if (const auto* c = as<K::AppAudioOutputDevicesUpdate>(command)) {
        builder.set_audio_output_devices(c->devices);
    } else {
        return {};
    }
    builder.commit(patches);
    return {};
}

} // namespace

engine::Step reduce_command(const App& app, const Root& root, const GenericCommand& command, engine::Patches& patches)
{
    if (auto done = reduce_arm(app, root, command, patches); !done) return done;
    return dispatch_nested_command(app, root, command, patches);
}

engine::Step dispatch_nested_command(const App& app, const Root& root, const GenericCommand& command,
                                     engine::Patches& patches)
{
    activity::reduce_command(app.activity, root, command, patches);
    recent_projects::reduce_command(app.recent_projects, command, patches);
    if (!command.scope) return {};
    // Sources change only through "sources.update"; a command addressed to
    // one finds nothing to do below the application.
    if (const auto* s = std::get_if<NotificationScope>(&command.scope->value)) {
        auto it = app.notifications.find(s->notification_id);
        if (it != app.notifications.end()) notification::reduce_command(it->second, s->notification_id, command, patches);
    }
    return {};
}

} // namespace dravel_store::store::app

namespace dravel_store::store::app::activity {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const Activity& activity, const Root& root, const GenericCommand& command,
                    engine::Patches& patches)
{
    ActivityPatchBuilder builder(activity);
    if (const auto* c = as<K::AppActivityLatestProjectSourcesConfigsUpdate>(command)) {
        auto it = root.projects.find(c->latest_project_id);
        if (it == root.projects.end()) {
            DRAVEL_ERROR("dravel_store::store::app::activity",
                         "Project not found in root for latest project sources configs update");
            return;
        }
        std::vector<LatestProjectSourceConfig> configs;
        for (const auto* entry : dravel_store_core::sequence::sort_sources_by_seq(it->second.sources)) {
            const ProjectSource& source = entry->second;
            configs.push_back(LatestProjectSourceConfig{source.kind, source.preferred_source_affinities});
        }
        builder.set_latest_project_sources_configs(std::move(configs));
    } else if (const auto* c = as<K::AppActivityLatestBackgroundKindUpdate>(command)) {
        builder.set_latest_background_kind(c->background_kind);
        if (std::holds_alternative<BackgroundKind::Gradient>(c->background_kind.value))
            builder.set_latest_gradient_background_kind(c->background_kind);
        else
            builder.set_latest_solid_background_kind(c->background_kind);
    } else if (as<K::AppWizardDialogGetStartedClicked>(command)) {
        builder.set_has_clicked_get_started(true);
    } else if (as<K::AppWizardDialogScreenSkip>(command)) {
        builder.set_has_skipped_screen_recording_permissions(true);
    } else if (as<K::AppWizardDialogCameraSkip>(command)) {
        builder.set_has_skipped_camera_permissions(true);
    } else if (as<K::AppWizardDialogMicrophoneSkip>(command)) {
        builder.set_has_skipped_microphone_permissions(true);
    } else if (as<K::AppWizardDialogAccessibilitySkip>(command)) {
        builder.set_has_skipped_accessibility_permissions(true);
    } else if (as<K::AppWizardDialogSkipsReset>(command)) {
        builder.set_has_skipped_screen_recording_permissions(false)
            .set_has_skipped_camera_permissions(false)
            .set_has_skipped_microphone_permissions(false)
            .set_has_skipped_accessibility_permissions(false);
    } else {
        return;
    }
    builder.commit(patches);
}

} // namespace dravel_store::store::app::activity

namespace dravel_store::store::app::recent_projects {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const RecentProjects& recent, const GenericCommand& command, engine::Patches& patches)
{
    RecentProjectsPatchBuilder builder(recent);
    if (const auto* c = as<K::RecentProjectsUpdate>(command))
        builder.set_status(c->status).set_projects(c->projects);
    else if (const auto* c = as<K::RecentProjectsStatusUpdate>(command))
        builder.set_status(c->status);
    else if (const auto* c = as<K::RecentProjectsProjectsUpdate>(command))
        builder.set_projects(c->projects);
    else
        return;
    builder.commit(patches);
}

} // namespace dravel_store::store::app::recent_projects

namespace dravel_store::store::app::notification {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const Notification& notification, const std::string& notification_id,
                    const GenericCommand& command, engine::Patches& patches)
{
    NotificationPatchBuilder builder(notification, NotificationScope{notification_id});
    if (const auto* c = as<K::NotificationUpdate>(command)) {
        const NotificationUpdate& u = c->update;
        if (u.title) builder.set_title(*u.title);
        if (u.description)
            builder.set_description(*u.description);
        else if (u.clear_description.value_or(false))
            builder.set_description(std::nullopt);
        if (u.kind) builder.set_kind(*u.kind);
        if (u.progress)
            builder.set_progress(*u.progress);
        else if (u.clear_progress.value_or(false))
            builder.set_progress(std::nullopt);
        if (u.foreground) builder.set_foreground(*u.foreground);
        if (u.closeable) builder.set_closeable(*u.closeable);
        if (u.closed) builder.set_closed(*u.closed);
        if (u.actions) builder.set_actions(*u.actions);
    } else if (as<K::NotificationClose>(command)) {
        builder.set_closed(true);
    } else {
        return;
    }
    builder.commit(patches);
}

} // namespace dravel_store::store::app::notification

namespace dravel_store::store::capture {

using engine::detail::as;
using K = CommandKind;

namespace {

bool same_error(const CaptureError& a, const CaptureError& b)
{
    if (a.category.index() != b.category.index()) return false;
    if (const auto* other = std::get_if<CaptureErrorCategory::Other>(&a.category.value)) {
        if (other->message != std::get<CaptureErrorCategory::Other>(b.category.value).message) return false;
    }
    return a.source_id == b.source_id;
}

} // namespace

void reduce_command(const Capture& capture, const GenericCommand& command, engine::Patches& patches)
{
    CapturePatchBuilder builder(capture);
    if (as<K::CaptureReset>(command)) {
        builder.set_ready_sources({}).set_errors({});
    } else if (const auto* c = as<K::CaptureErrorsAdd>(command)) {
        const bool listed = std::any_of(capture.errors.begin(), capture.errors.end(),
                                        [&](const CaptureError& e) { return same_error(e, c->error); });
        if (listed) return;
        auto errors = capture.errors;
        errors.push_back(c->error);
        builder.set_errors(std::move(errors));
    } else if (const auto* c = as<K::CaptureReadySourcesAdd>(command)) {
        const auto& ready = capture.ready_sources;
        if (std::find(ready.begin(), ready.end(), c->source) != ready.end()) return;
        auto sources = ready;
        sources.push_back(c->source);
        builder.set_ready_sources(std::move(sources));
    } else {
        return;
    }
    builder.commit(patches);
}

} // namespace dravel_store::store::capture

namespace dravel_store::store::feedback_reporting {

using engine::detail::as;
using K = CommandKind;

namespace {

constexpr std::size_t kMaxAttachments = 10;

FeedbackReportDraft base_draft(const FeedbackReporting& feedback)
{
    return feedback.draft ? *feedback.draft : FeedbackReportDraft{};
}

} // namespace

void reduce_command(const FeedbackReporting& feedback, const GenericCommand& command, engine::Patches& patches)
{
    FeedbackReportingPatchBuilder builder(feedback);
    if (const auto* c = as<K::FeedbackReportingDialogOpen>(command)) {
        auto draft = base_draft(feedback);
        draft.kind = c->initial_kind;
        builder.set_is_dialog_open(true).set_draft(std::move(draft));
    } else if (as<K::FeedbackReportingDialogClose>(command)) {
        builder.set_is_dialog_open(false);
    } else if (const auto* c = as<K::FeedbackReportingDraftUpdate>(command)) {
        builder.set_draft(c->draft);
    } else if (const auto* c = as<K::FeedbackReportingDraftKindUpdate>(command)) {
        auto draft = base_draft(feedback);
        draft.kind = c->report_kind;
        builder.set_draft(std::move(draft));
    } else if (const auto* c = as<K::FeedbackReportingDraftDescriptionUpdate>(command)) {
        auto draft = base_draft(feedback);
        draft.description = c->description;
        builder.set_draft(std::move(draft));
    } else if (const auto* c = as<K::FeedbackReportingDraftEmailUpdate>(command)) {
        auto draft = base_draft(feedback);
        draft.email = c->email;
        builder.set_draft(std::move(draft));
    } else if (const auto* c = as<K::FeedbackReportingStatusUpdate>(command)) {
        const bool success = c->status && std::holds_alternative<FeedbackReportingStatus::Success>(c->status->value);
        builder.set_status(c->status);
        builder.set_draft(success ? std::nullopt : feedback.draft);
    } else if (const auto* c = as<K::FeedbackReportingAttachmentAdd>(command)) {
        auto draft = base_draft(feedback);
        auto& paths = draft.attachment_paths;
        for (const auto& path : c->paths)
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        if (paths.size() > kMaxAttachments) paths.resize(kMaxAttachments);
        builder.set_draft(std::move(draft));
    } else if (const auto* c = as<K::FeedbackReportingAttachmentRemove>(command)) {
        auto draft = base_draft(feedback);
        auto& paths = draft.attachment_paths;
        for (const auto& path : c->paths) paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
        builder.set_draft(std::move(draft));
    } else {
        return;
    }
    builder.commit(patches);
}

} // namespace dravel_store::store::feedback_reporting

namespace dravel_store::store::project_loading_session {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const ProjectLoadingSession& session, const std::string& session_id,
                    const GenericCommand& command, engine::Patches& patches)
{
    const auto* c = as<K::ProjectLoadingSessionStatusUpdate>(command);
    if (!c) return;
    ProjectLoadingSessionPatchBuilder builder(session, ProjectLoadingSessionScope{session_id});
    builder.set_status(c->status);
    builder.commit(patches);
}

} // namespace dravel_store::store::project_loading_session

namespace dravel_store::store::project {

using engine::detail::as;
using K = CommandKind;

engine::Step dispatch_nested_command(const Project& project, const Root& root, const std::string& project_id,
                                     const GenericCommand& command, engine::Patches& patches,
                                     const engine::Env& env)
{
    background::reduce_command(project_id, command, patches);
    playback::reduce_command(project.playback, project_id, command, patches);
    if (!command.scope) return {};
    const Scope& scope = *command.scope;
    if (const auto* s = std::get_if<ProjectSourceScope>(&scope.value)) {
        auto it = project.sources.find(s->project_source_id);
        if (it != project.sources.end())
            source::reduce_command(it->second, root, project_id, s->project_source_id, command, patches);
        return {};
    }
    if (const std::string* scene_id = scope_scene_id(scope)) {
        auto it = project.scenes.find(*scene_id);
        if (it == project.scenes.end()) return {};
        if (const auto* c = as<K::TakeCreate>(command)) {
            if (auto ok = engine::check_take_ids(project, *scene_id, c->take); !ok) return ok;
        }
        return scene::reduce_command(it->second, SceneScope{project_id, *scene_id}, command, patches, env);
    }
    if (const auto* s = std::get_if<MediaScope>(&scope.value)) {
        auto it = project.medias.find(s->media_id);
        if (it != project.medias.end()) media::reduce_command(it->second, project_id, s->media_id, command, patches);
    }
    return {};
}

} // namespace dravel_store::store::project

namespace dravel_store::store::project::background {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const std::string& project_id, const GenericCommand& command, engine::Patches& patches)
{
    const auto* c = as<K::ProjectTimelineBackgroundMainKindUpdate>(command);
    if (!c) return;
    ProjectBackgroundPatch patch;
    patch.main_kind = c->main_kind;
    patches.push_back(GenericPatch{PatchKind(std::move(patch)), Scope(ProjectBackgroundScope{project_id})});
}

} // namespace dravel_store::store::project::background

namespace dravel_store::store::project::playback {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const Playback& playback, const std::string& project_id, const GenericCommand& command,
                    engine::Patches& patches)
{
    const auto* c = as<K::PlaybackUpdate>(command);
    if (!c) return;
    PlaybackPatchBuilder builder(playback, PlaybackScope{project_id});
    builder.set_time(c->time).set_duration(c->duration).set_status(c->status).set_video_metadata(c->video_metadata);
    builder.commit(patches);
}

} // namespace dravel_store::store::project::playback

namespace dravel_store::store::project::source {

using engine::detail::as;
using K = CommandKind;

std::vector<std::string> affinities_of(const Source& source)
{
    if (std::holds_alternative<SourceKind::Screen>(source.kind.value)) return {source.name};
    return {source.id, source.name};
}

void reduce_command(const ProjectSource& source, const Root& root, const std::string& project_id,
                    const std::string& project_source_id, const GenericCommand& command, engine::Patches& patches)
{
    ProjectSourcePatchBuilder builder(source, ProjectSourceScope{project_id, project_source_id});
    if (const auto* c = as<K::ProjectSourceEnabledUpdate>(command)) {
        builder.set_enabled(c->enabled);
    } else if (const auto* c = as<K::ProjectSourceBindingUpdate>(command)) {
        std::vector<std::string> affinities;
        if (c->source) {
            auto it = root.app.sources.find(*c->source);
            if (it != root.app.sources.end()) affinities = affinities_of(it->second);
        }
        builder.set_binded_source(c->source)
            .set_preferred_source_affinities(std::move(affinities))
            .set_preferred_source_configuration(c->configuration);
    } else if (const auto* c = as<K::ProjectSourcePreferredSourceConfigurationUpdate>(command)) {
        builder.set_preferred_source_configuration(c->configuration);
    } else {
        return;
    }
    builder.commit(patches);
}

} // namespace dravel_store::store::project::source

namespace dravel_store::store::project::scene {

using engine::detail::as;
using K = CommandKind;

engine::Step reduce_command(const Scene& scene, const SceneScope& scope, const GenericCommand& command,
                            engine::Patches& patches, const engine::Env& env)
{
    ScenePatchBuilder builder(scene, scope);
    bool recorded = true;
    if (const auto* c = as<K::ProjectSceneNameUpdate>(command)) {
        builder.set_name(c->name);
    } else if (const auto* c = as<K::ProjectSceneScriptUpdate>(command)) {
        auto now = engine::unix_time(env);
        if (!now) return dravel_error::fail(std::move(now.error()));
        builder.set_script(c->script).set_last_script_update(*now);
    } else if (const auto* c = as<K::TakeCreate>(command)) {
        builder.insert_takes(c->take.id, c->take);
    } else if (as<K::TakeDelete>(command)) {
        const std::string* take_id = nullptr;
        if (const auto* t = std::get_if<TakeScope>(&command.scope->value)) take_id = &t->take_id;
        else if (const auto* cl = std::get_if<ClipScope>(&command.scope->value)) take_id = &cl->take_id;
        if (!take_id) return dravel_error::fail("No take id in scope");
        builder.remove_takes(*take_id);
    } else {
        recorded = false;
    }
    if (recorded) builder.commit(patches);
    dispatch_nested_command(scene, scope, command, patches);
    return {};
}

void dispatch_nested_command(const Scene& scene, const SceneScope& scope, const GenericCommand& command,
                             engine::Patches& patches)
{
    // Segments and clips have no reducers of their own: the project reducer
    // records their changes.
    if (!command.scope) return;
    const std::string* take_id = nullptr;
    if (const auto* t = std::get_if<TakeScope>(&command.scope->value)) take_id = &t->take_id;
    else if (const auto* cl = std::get_if<ClipScope>(&command.scope->value)) take_id = &cl->take_id;
    if (!take_id) return;
    auto it = scene.takes.find(*take_id);
    if (it != scene.takes.end())
        take::reduce_command(it->second, TakeScope{scope.project_id, scope.scene_id, *take_id}, command, patches);
}

} // namespace dravel_store::store::project::scene

namespace dravel_store::store::project::take {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const Take& take, const TakeScope& scope, const GenericCommand& command,
                    engine::Patches& patches)
{
    TakePatchBuilder builder(take, scope);
    if (const auto* c = as<K::TakeNameUpdate>(command))
        builder.set_name(c->name);
    else if (const auto* c = as<K::TakeEndedAtUpdate>(command))
        builder.set_ended_at(c->ended_at);
    else
        return;
    builder.commit(patches);
}

} // namespace dravel_store::store::project::take

namespace dravel_store::store::project::media {

using engine::detail::as;
using K = CommandKind;

void reduce_command(const Media& media, const std::string& project_id, const std::string& media_id,
                    const GenericCommand& command, engine::Patches& patches)
{
    MediaPatchBuilder builder(media, MediaScope{project_id, media_id});
    if (const auto* c = as<K::MediaTranscriptionStatusUpdate>(command))
        builder.set_transcription_status(c->status);
    else if (const auto* c = as<K::MediaStatusUpdate>(command))
        builder.set_status(c->status);
    else if (const auto* c = as<K::MediaDurationUpdate>(command))
        builder.set_duration(c->duration);
    else if (const auto* c = as<K::MediaLocationUpdate>(command))
        builder.set_location(c->location).set_cursor_tracking_location(c->cursor_tracking_location);
    else
        return;
    builder.commit(patches);
}

} // namespace dravel_store::store::project::media


namespace dravel_store::store::project::utils::scene_names {

std::string source_label(const LayoutSource& source)
{
    std::string out;
    if (!source.content_kind)
        out = "Unknown:";
    else if (*source.content_kind == VideoContentKind::Camera)
        out = "Camera:";
    else
        out = "Screen:";
    return out + std::to_string(source.layer_index);
}

std::string audio_source_label(const std::optional<AudioContentKind>& content_kind, std::uint32_t index)
{
    return (content_kind ? "Microphone:" : "Unknown:") + std::to_string(index);
}

} // namespace dravel_store::store::project::utils::scene_names

namespace dravel_store {

void apply_to_segment_kind(const LayoutUpdate& update, SceneTimelineSegmentKind& kind)
{
    auto* layout = std::get_if<SceneTimelineSegmentKind::Layout>(&kind.value);
    if (!layout) return;
    if (update.reset_layout_kind.value_or(false))
        layout->layout_kind.reset();
    else if (update.layout_kind)
        layout->layout_kind = update.layout_kind;
}

} // namespace dravel_store
