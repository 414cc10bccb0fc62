#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_task/kind.hpp>

// "source_thumbnail": a PNG of what a display or window shows now, at half
// its size.
namespace dravel::tasks::source_thumbnail {

struct SourceThumbnailTask {
    static constexpr std::string_view kind = "source_thumbnail";
    static constexpr std::string_view path = "dravel::tasks::source_thumbnail::SourceThumbnailTask";
    using Args = SourceThumbnailTaskArgs;
    using Result = SourceThumbnailTaskResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "SourceThumbnailTaskUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Normal;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 1;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Always;
    // Every source the same: one worker serves them all, one at a time.
    static std::map<std::string, std::string> affinity(const Args&) { return {{std::string(kind), "true"}}; }
};

// The screenshot's pixels as 8-bit RGB PNG (fast compression, adaptive
// filters); BGRA and RGBA images, alpha dropped.
dravel_error::Result<std::vector<std::uint8_t>> encode_png(const dravel_sample::VideoSample& image);

tl::expected<SourceThumbnailTaskResult, dravel_task::task::TaskError> compute(const SourceThumbnailTaskArgs& args);

} // namespace dravel::tasks::source_thumbnail
