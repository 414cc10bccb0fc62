#include "tasks/recover_media.hpp"

#include <thread>

#include <dravel_async/broadcast.hpp>
#include <dravel_recovery/recovery.hpp>
#include <dravel_task/runner.hpp>

namespace dravel::tasks::recover_media {

using dravel_task::task::TaskError;

tl::expected<RecoverMediaTaskResult, TaskError> recover(const RecoverMediaTaskArgs& args,
                                                        const std::function<void(float)>& report)
{
    const std::filesystem::path path = args.path;
    if (!path.has_parent_path() || path.parent_path() == path)
        return tl::unexpected(dravel_task::task::other_error("Failed to get input file directory"));
    if (!path.has_filename()) return tl::unexpected(dravel_task::task::other_error("Failed to get input file name"));

    auto [tx, rx] = dravel_async::broadcast<float>(8);
    // Forwards progress until the repair lets go of the sender, or until it
    // falls more than the channel's room behind.
    std::thread forwarder([rx = std::move(rx), &report]() mutable {
        while (true) {
            auto v = rx.recv_blocking();
            if (!v) return;
            report(*v);
        }
    });
    auto duration = dravel_recovery::recover_in_place(path, std::move(tx));
    forwarder.join();
    if (!duration) return tl::unexpected(dravel_task::task::to_task_error(duration.error()));
    return RecoverMediaTaskResult{*duration};
}

namespace {

tl::expected<RecoverMediaTaskResult, TaskError> run(dravel_task::task::TaskContext& cx, const RecoverMediaTaskArgs& args)
{
    return recover(args, [&cx](float fraction) {
        RecoverMediaTaskUpdate update{RecoverMediaTaskUpdate::Progress{fraction}};
        (void)cx.send_update_blocking(dravel_task::task::Typed<RecoverMediaTask>::make_update(std::move(update)));
    });
}

const dravel_task::task::TaskRegistration<RecoverMediaTask> registration{&run};

} // namespace

} // namespace dravel::tasks::recover_media
