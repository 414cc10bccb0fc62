#pragma once

// The project command reducer: the editing of one project (its fields and
// dialogs, the timeline selection and range, trims, cuts, moves, splits,
// deletes, layouts, zooms, audio, transcript text, scenes, takes and clips),
// followed by the project's nested dispatch to its entity reducers.

#include <string>

#include <dravel_store/commands.hpp>
#include <dravel_store_engine/reduce.hpp>

namespace dravel_store::store::project {

// Reads the project as it was before the command and records through the
// patch builders; on an error the caller throws the whole list away.
engine::Step reduce_command(const Project& project, const Root& root, const std::string& project_id,
                            const GenericCommand& command, engine::Patches& patches, const engine::Env& env);

} // namespace dravel_store::store::project

namespace dravel_project_reducer {

// Plugs the reducer into the engine's walk.
void install(dravel_store::engine::Reducers& reducers);

} // namespace dravel_project_reducer
