#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "check_permissions": whether the camera, the microphone and the screen can
// be captured now; accessibility is always granted.
namespace dravel::tasks::check_permissions {

struct CheckPermissionsTask {
    static constexpr std::string_view kind = "check_permissions";
    static constexpr std::string_view path = "dravel::tasks::check_permissions::CheckPermissionsTask";
    using Args = CheckPermissionsTaskArgs;
    using Result = CheckPermissionsTaskResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "CheckPermissionsTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Critical;
    static constexpr bool poisonous = true;
    static constexpr std::uint64_t max_concurrency = 4;
    // A permission granted a moment ago must show at the next check.
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Never;
    static std::map<std::string, std::string> affinity(const Args&) { return {{std::string(kind), "true"}}; }
};

} // namespace dravel::tasks::check_permissions
