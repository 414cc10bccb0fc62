#include "tasks/compute_thumbnail.hpp"

#include <dravel_task/runner.hpp>
#include <dravel_thumbnail/thumbnail.hpp>

#include "tasks/media_cache.hpp"

namespace dravel::tasks::compute_thumbnail {

using dravel_task::task::TaskError;

dravel_error::Result<std::string> request_hash(const ComputeThumbnailTaskArgs& args)
{
    auto digest = dravel_task::task::ArgsOf<ComputeThumbnailTask>(args).hash();
    if (!digest) return dravel_error::fail(digest.error());
    return media_cache::file_request_hash(ComputeThumbnailTask::kind, *digest, args.path);
}

tl::expected<ComputeThumbnailTaskResult, TaskError> compute(const ComputeThumbnailTaskArgs& args)
{
    auto thumbnail = dravel_thumbnail::generate_thumbnail({args.path, args.time, 200, 200});
    if (!thumbnail) return tl::unexpected(dravel_task::task::to_task_error(thumbnail.error()));
    return ComputeThumbnailTaskResult{std::move(*thumbnail)};
}

namespace {

tl::expected<ComputeThumbnailTaskResult, TaskError> run(dravel_task::task::TaskContext&, const ComputeThumbnailTaskArgs& args)
{
    return compute(args);
}

const dravel_task::task::TaskRegistration<ComputeThumbnailTask> registration{&run};

} // namespace

} // namespace dravel::tasks::compute_thumbnail
