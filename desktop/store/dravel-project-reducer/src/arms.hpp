#pragma once

// The arms of the project reducer, grouped by what they edit. Each group
// answers nothing for a command kind it has no arm for.

#include <optional>
#include <string>

#include <dravel_project_reducer/shared.hpp>

namespace dravel_store::store::project {

// How an arm that did not fail ended: normally (the nested dispatch follows)
// or early (nothing more happens for this command).
enum class Flow { Continue, Done };
using ArmResult = dravel_error::Result<Flow>;

struct Cx {
    const Project& project;
    const std::string& project_id;
    const GenericCommand& command;
    engine::Patches& patches;
    const engine::Env& env;
};

std::optional<ArmResult> project_arm(const Cx& cx);  // fields, advices, bindings, selection, dialogs, audio, takes, clips
std::optional<ArmResult> timeline_arm(const Cx& cx); // trims, cuts, untrims, text, move, split, delete, layouts, zooms, take add
std::optional<ArmResult> scene_arm(const Cx& cx);    // scene create, move, focus, delete, split, merge

} // namespace dravel_store::store::project
