#include "tasks/compute_waveform.hpp"

#include <dravel_task/runner.hpp>
#include <dravel_waveform/waveform.hpp>

#include "tasks/media_cache.hpp"

namespace dravel::tasks::compute_waveform {

using dravel_task::task::TaskError;

dravel_error::Result<std::string> request_hash(const ComputeWaveformTaskArgs& args)
{
    auto digest = dravel_task::task::ArgsOf<ComputeWaveformTask>(args).hash();
    if (!digest) return dravel_error::fail(digest.error());
    return media_cache::file_request_hash(ComputeWaveformTask::kind, *digest, args.path);
}

tl::expected<ComputeWaveformTaskResult, TaskError> compute(const ComputeWaveformTaskArgs& args)
{
    auto waveform = dravel_waveform::compute_waveform({args.path, args.pps});
    if (!waveform) return tl::unexpected(dravel_task::task::to_task_error(waveform.error()));
    return ComputeWaveformTaskResult{std::move(*waveform)};
}

namespace {

tl::expected<ComputeWaveformTaskResult, TaskError> run(dravel_task::task::TaskContext&, const ComputeWaveformTaskArgs& args)
{
    return compute(args);
}

const dravel_task::task::TaskRegistration<ComputeWaveformTask> registration{&run};

} // namespace

} // namespace dravel::tasks::compute_waveform
