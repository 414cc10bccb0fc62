#pragma once

// The walk of one command down the state tree. Every reducer reads the tree
// as it was before the command and records through the patch builders into
// one list; the first error ends the walk and the list is thrown away, so a
// command applies completely or not at all.

#include <functional>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_store/commands.hpp>

#include "dravel_store_engine/env.hpp"

namespace dravel_store::engine {

using Patches = std::vector<GenericPatch>;
using Step = dravel_error::Result<void>;

// The project command reducer: its own arm (fields, timeline editing, scenes)
// followed by `dravel_store::store::project::dispatch_nested_command`. It is
// plugged in rather than linked because it lives in a component that builds
// on this one.
using ProjectReducer = std::function<Step(const Project& project, const Root& root, const std::string& project_id,
                                          const GenericCommand& command, Patches& patches, const Env& env)>;

struct Reducers {
    Env env = Env::system();
    // Empty: only the project's nested dispatch runs.
    ProjectReducer project;
};

// The whole reduction of one command: the root's own fields, then the root
// dispatcher. Never changes the store.
dravel_error::Result<Patches> reduce(const Store& store, const GenericCommand& command, const Reducers& reducers);

// A project file keys takes, clips and timeline segments by their id alone,
// so an id used twice anywhere in one project (in two scenes, say) could
// never be saved again. These refuse such a change before it is recorded,
// naming the first repeated id and where it is already used.
Step check_unique_ids(const Project& project);
// `scene` put into the project in place of any scene with its id.
Step check_scene_ids(const Project& project, const Scene& scene);
// `take` put into the scene `scene_id` in place of any take with its id.
Step check_take_ids(const Project& project, const std::string& scene_id, const Take& take);

} // namespace dravel_store::engine

namespace dravel_store::store {

// Root slices in their fixed order, then the scope into a loading session or
// a project.
engine::Step dispatch_root_command(const Root& root, const GenericCommand& command, engine::Patches& patches,
                                   const engine::Reducers& reducers);

// True for the twelve scope kinds that live inside a project.
bool is_project_scope(const Scope& scope);

namespace app {
engine::Step reduce_command(const App& app, const Root& root, const GenericCommand& command, engine::Patches& patches);
engine::Step dispatch_nested_command(const App& app, const Root& root, const GenericCommand& command,
                                     engine::Patches& patches);
} // namespace app

namespace app::activity {
void reduce_command(const Activity& activity, const Root& root, const GenericCommand& command,
                    engine::Patches& patches);
}
namespace app::recent_projects {
void reduce_command(const RecentProjects& recent, const GenericCommand& command, engine::Patches& patches);
}
namespace app::notification {
void reduce_command(const Notification& notification, const std::string& notification_id,
                    const GenericCommand& command, engine::Patches& patches);
}
namespace capture {
void reduce_command(const Capture& capture, const GenericCommand& command, engine::Patches& patches);
}
namespace feedback_reporting {
void reduce_command(const FeedbackReporting& feedback, const GenericCommand& command, engine::Patches& patches);
}
namespace project_loading_session {
void reduce_command(const ProjectLoadingSession& session, const std::string& session_id,
                    const GenericCommand& command, engine::Patches& patches);
}

namespace project {
// Background, playback, then the scope into a project source, scene or media.
engine::Step dispatch_nested_command(const Project& project, const Root& root, const std::string& project_id,
                                     const GenericCommand& command, engine::Patches& patches,
                                     const engine::Env& env);
} // namespace project

namespace project::background {
void reduce_command(const std::string& project_id, const GenericCommand& command, engine::Patches& patches);
}
namespace project::playback {
void reduce_command(const Playback& playback, const std::string& project_id, const GenericCommand& command,
                    engine::Patches& patches);
}
namespace project::source {
void reduce_command(const ProjectSource& source, const Root& root, const std::string& project_id,
                    const std::string& project_source_id, const GenericCommand& command, engine::Patches& patches);
// What binds a project source to a capture source: [id, name] for cameras and
// microphones, [name] for screens and windows.
std::vector<std::string> affinities_of(const Source& source);
} // namespace project::source
namespace project::scene {
engine::Step reduce_command(const Scene& scene, const SceneScope& scope, const GenericCommand& command,
                            engine::Patches& patches, const engine::Env& env);
void dispatch_nested_command(const Scene& scene, const SceneScope& scope, const GenericCommand& command,
                             engine::Patches& patches);
} // namespace project::scene
namespace project::take {
void reduce_command(const Take& take, const TakeScope& scope, const GenericCommand& command,
                    engine::Patches& patches);
}
namespace project::media {
void reduce_command(const Media& media, const std::string& project_id, const std::string& media_id,
                    const GenericCommand& command, engine::Patches& patches);
}

} // namespace dravel_store::store
