#include "tasks/actors/task.hpp"

#include <mutex>
#include <unordered_map>

#include <dravel_log/log.hpp>
#include <dravel_store/command_builder.hpp>

#include "tasks/executor/process.hpp"

namespace dravel::tasks::actors::task {

namespace detail {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::task";

// The broadcasts of subscribed requests: shared by the handles and the loop.
// The loop holds nothing else, so it ends once the handles (and with them
// the executor and its workers, which hold the update senders) are gone.
struct Subscriptions {
    std::mutex mutex;
    std::unordered_map<TaskRequestId, dravel_async::BroadcastSender<SharedUpdate>> by_id;
};

struct ActorState {
    std::shared_ptr<dravel_task::task::TaskManager> manager;
    CommandSender commands;
    std::shared_ptr<Subscriptions> subscriptions = std::make_shared<Subscriptions>();
};

const dravel_task::task::TaskManager& manager(const ActorState& state) { return *state.manager; }

namespace {

void send_command(ActorState& state, dravel_store::CommandKind kind, const char* what)
{
    auto command = dravel_store::GenericCommandBuilder().kind(std::move(kind)).build();
    if (!command) {
        DRAVEL_WARN(kTarget, "Failed to build running task {} command: {}", what, command.error().display());
        return;
    }
    auto sent = state.commands.try_send(std::move(*command));
    if (!sent) DRAVEL_WARN(kTarget, "Failed to send running task {} command: {}", what, sent.error().text());
}

} // namespace

Announcement::Announcement(std::shared_ptr<ActorState> state, const dravel_task::task::TaskRequest& request)
    : state_(std::move(state)), id_(std::to_string(request.id))
{
    dravel_store::CommandKind::RunningTaskCreate create;
    create.task.id = id_;
    create.task.task_kind = request.kind;
    send_command(*state_, dravel_store::CommandKind(std::move(create)), "create");
}

Announcement::~Announcement()
{
    dravel_store::CommandKind::RunningTaskRemove remove;
    remove.id = id_;
    send_command(*state_, dravel_store::CommandKind(std::move(remove)), "remove");
}

Awaitable<void> run_actor(std::shared_ptr<Subscriptions> subscriptions,
                          dravel_async::Receiver<dravel_task::executor::UpdateMessage> updates)
{
    for (;;) {
        auto message = co_await dravel_async::recv(updates);
        if (!message) {
            DRAVEL_DEBUG(kTarget, "Task actor updates channel closed");
            co_return;
        }
        std::lock_guard lock(subscriptions->mutex);
        auto it = subscriptions->by_id.find(message->request_id);
        if (it == subscriptions->by_id.end()) continue;
        if (!it->second.send(std::move(message->update))) {
            DRAVEL_WARN(kTarget, "Failed to send task update to subscription");
        }
    }
}

} // namespace detail

Awaitable<dravel_error::Result<void>> TaskActorHandle::cancel(TaskRequestId id) const
{
    co_return co_await manager().cancel(id);
}

dravel_async::BroadcastReceiver<SharedUpdate> TaskActorHandle::subscribe(TaskRequestId id) const
{
    auto& subs = *state_->subscriptions;
    std::lock_guard lock(subs.mutex);
    auto it = subs.by_id.find(id);
    if (it == subs.by_id.end()) {
        auto ch = dravel_async::broadcast<SharedUpdate>(16);
        it = subs.by_id.emplace(id, std::move(ch.first)).first;
    }
    return it->second.subscribe();
}

TaskActorHandle spawn_with(boost::asio::any_io_executor executor, const ExecutorFactory& make_executor,
                           std::shared_ptr<dravel_task::task::TaskCache> cache, CommandSender commands)
{
    auto mailbox = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(16);
    auto state = std::make_shared<detail::ActorState>();
    state->manager = std::make_shared<dravel_task::task::TaskManager>(
        std::move(cache), std::vector<std::shared_ptr<dravel_task::task::Executor>>{make_executor(mailbox.first)});
    state->commands = std::move(commands);
    dravel_async::spawn_detached(executor, detail::run_actor(state->subscriptions, std::move(mailbox.second)));
    return TaskActorHandle(std::move(state));
}

TaskActorHandle spawn(boost::asio::any_io_executor executor, ipc::IpcManager ipc,
                      std::shared_ptr<dravel_task::task::TaskCache> cache, CommandSender commands)
{
    return spawn_with(
        executor,
        [&](dravel_task::executor::UpdateSender updates) -> std::shared_ptr<dravel_task::task::Executor> {
            return executor::process_executor(executor, ipc, std::move(updates));
        },
        std::move(cache), std::move(commands));
}

} // namespace dravel::tasks::actors::task
