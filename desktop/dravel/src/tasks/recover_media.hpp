#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "recover_media": repairs a damaged recording in place, reporting the
// fraction done. Never served from the cache: the point is the repair.
namespace dravel::tasks::recover_media {

struct RecoverMediaTask {
    static constexpr std::string_view kind = "recover_media";
    static constexpr std::string_view path = "dravel::tasks::recover_media::RecoverMediaTask";
    using Args = RecoverMediaTaskArgs;
    using Result = RecoverMediaTaskResult;
    using Update = RecoverMediaTaskUpdate;
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::High;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Never;
    static std::map<std::string, std::string> affinity(const Args& a) { return {{std::string(kind), a.path}}; }
};

// The repair with progress reported through `report` (failed reports are ignored).
tl::expected<RecoverMediaTaskResult, dravel_task::task::TaskError>
recover(const RecoverMediaTaskArgs& args, const std::function<void(float)>& report);

} // namespace dravel::tasks::recover_media
