#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "read_disk_stats": the size and free space of the volume of each path, in
// the order given; one path that cannot be measured fails the whole run.
namespace dravel::tasks::read_disk_stats {

struct ReadDiskStatsTask {
    static constexpr std::string_view kind = "read_disk_stats";
    static constexpr std::string_view path = "dravel::tasks::read_disk_stats::ReadDiskStatsTask";
    using Args = ReadDiskStatsTaskArgs;
    using Result = DiskStats;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "ReadDiskStatsTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Low;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 4;
    // Free space changes all the time: measure anew at every request.
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Never;
    static std::map<std::string, std::string> affinity(const Args&) { return {{std::string(kind), "true"}}; }
};

// The run itself, for callers in this process.
tl::expected<DiskStats, dravel_task::task::TaskError> read(const ReadDiskStatsTaskArgs& args);

} // namespace dravel::tasks::read_disk_stats
