#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_task/kind.hpp>

// "compute_waveform": two bytes per slice of a file's audio, eased minimum and maximum.
namespace dravel::tasks::compute_waveform {

struct ComputeWaveformTask {
    static constexpr std::string_view kind = "compute_waveform";
    static constexpr std::string_view path = "dravel::tasks::compute_waveform::ComputeWaveformTask";
    using Args = ComputeWaveformTaskArgs;
    using Result = ComputeWaveformTaskResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "ComputeWaveformTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Normal;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Always;
    static std::map<std::string, std::string> affinity(const Args& a) { return {{std::string(kind), a.path}}; }
};

// The hash callers give a request: the arguments and the file's size and
// modification time, so a changed file is not answered from the cache.
dravel_error::Result<std::string> request_hash(const ComputeWaveformTaskArgs& args);

tl::expected<ComputeWaveformTaskResult, dravel_task::task::TaskError> compute(const ComputeWaveformTaskArgs& args);

} // namespace dravel::tasks::compute_waveform
