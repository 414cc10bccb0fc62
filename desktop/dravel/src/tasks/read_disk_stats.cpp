#include "tasks/read_disk_stats.hpp"

#include <dravel_disk_stats/disk_stats.hpp>
#include <dravel_task/runner.hpp>

namespace dravel::tasks::read_disk_stats {

tl::expected<DiskStats, dravel_task::task::TaskError> read(const ReadDiskStatsTaskArgs& args)
{
    DiskStats stats;
    for (const auto& path : args.paths) {
        auto space = dravel_disk_stats::disk_stats(path);
        if (!space) return tl::unexpected(dravel_task::task::to_task_error(space.error()));
        DiskStatsEntry entry;
        entry.path = path;
        entry.total_bytes = space->total_bytes;
        entry.free_bytes = space->free_bytes;
        stats.entries.push_back(std::move(entry));
    }
    return stats;
}

namespace {

tl::expected<DiskStats, dravel_task::task::TaskError> run(dravel_task::task::TaskContext&,
                                                         const ReadDiskStatsTaskArgs& args)
{
    return read(args);
}

const dravel_task::task::TaskRegistration<ReadDiskStatsTask> registration{&run};

} // namespace

} // namespace dravel::tasks::read_disk_stats
