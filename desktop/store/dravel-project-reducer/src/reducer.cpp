#include <dravel_project_reducer/reducer.hpp>

#include <dravel_timeline_ops/edit_segments.hpp>

#include "arms.hpp"

namespace dravel_store::store::project {

namespace {

// New segment and group ids come from the injected random source, so a
// replayed reduction gives the same ids.
class UuidSourceScope {
public:
    explicit UuidSourceScope(const engine::Env& env)
    {
        dravel_timeline_ops::set_uuid_source_for_thread([&env] { return engine::new_uuid_v4(env); });
    }
    ~UuidSourceScope() { dravel_timeline_ops::set_uuid_source_for_thread({}); }
    UuidSourceScope(const UuidSourceScope&) = delete;
    UuidSourceScope& operator=(const UuidSourceScope&) = delete;
};

} // namespace

engine::Step reduce_command(const Project& project, const Root& root, const std::string& project_id,
                            const GenericCommand& command, engine::Patches& patches, const engine::Env& env)
{
    {
        UuidSourceScope ids(env);
        const Cx cx{project, project_id, command, patches, env};
        std::optional<ArmResult> result = project_arm(cx);
        if (!result) result = timeline_arm(cx);
        if (!result) result = scene_arm(cx);
        if (result) {
            if (!*result) return dravel_error::fail(result->error());
            if (**result == Flow::Done) return {};
        }
    }
    return dispatch_nested_command(project, root, project_id, command, patches, env);
}

} // namespace dravel_store::store::project

namespace dravel_project_reducer {

void install(dravel_store::engine::Reducers& reducers)
{
    reducers.project = &dravel_store::store::project::reduce_command;
}

} // namespace dravel_project_reducer
