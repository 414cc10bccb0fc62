#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "request_permissions": asks for one capture permission. Linux has no
// settings page that grants one, so the answer is whether access is possible
// now (the check of "check_permissions" for that device); accessibility is
// always granted.
namespace dravel::tasks::request_permissions {

struct RequestPermissionsTask {
    static constexpr std::string_view kind = "request_permissions";
    static constexpr std::string_view path = "dravel::tasks::request_permissions::RequestPermissionsTask";
    using Args = RequestPermissionsTaskArgs;
    using Result = RequestPermissionsTaskResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "RequestPermissionsTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Critical;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 4;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Never;
    static std::map<std::string, std::string> affinity(const Args&) { return {{std::string(kind), "true"}}; }
};

} // namespace dravel::tasks::request_permissions
