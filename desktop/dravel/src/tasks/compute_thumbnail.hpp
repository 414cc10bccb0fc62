#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "compute_thumbnail": a JPEG still of a video at a time, fitted into 200 x 200.
namespace dravel::tasks::compute_thumbnail {

struct ComputeThumbnailTask {
    static constexpr std::string_view kind = "compute_thumbnail";
    static constexpr std::string_view path = "dravel::tasks::compute_thumbnail::ComputeThumbnailTask";
    using Args = ComputeThumbnailTaskArgs;
    using Result = ComputeThumbnailTaskResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "ComputeThumbnailTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Normal;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Always;
    static std::map<std::string, std::string> affinity(const Args& a) { return {{std::string(kind), a.path}}; }
};

// The hash callers give a request: the arguments and the file's size and
// modification time, so a changed file is not answered from the cache.
dravel_error::Result<std::string> request_hash(const ComputeThumbnailTaskArgs& args);

tl::expected<ComputeThumbnailTaskResult, dravel_task::task::TaskError> compute(const ComputeThumbnailTaskArgs& args);

} // namespace dravel::tasks::compute_thumbnail
