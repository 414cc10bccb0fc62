#pragma once

#include <optional>
#include <string>

#include "process/main/ui_target.hpp"

namespace dravel::process::main {

using ui_target::UiTarget;

// What the entry hands to the main role. At most one of project_path and
// deep_link is set.
struct MainRoleArgs {
    std::optional<std::string> template_;
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> tool;
    UiTarget ui = UiTarget::Bundled;
    bool create_if_not_exist = false;
    bool recorder = false;
    bool preview_first_take = false;
};

} // namespace dravel::process::main
