#pragma once

// The main process's front end of the task system. Through the handle the
// actors build requests, run them, cancel them and follow their progress;
// while a request runs it is announced in the store as a running task. The
// actor's own loop routes progress updates, which arrive from the workers,
// to whoever subscribed to the request's id.
//
//   auto request = co_await tasks.request<ReadDiskStatsTask>(args, TaskPriority::Low);
//   auto updates = tasks.subscribe((*request)->id);     // before run, when progress is wanted
//   auto result = co_await tasks.run<ReadDiskStatsTask>(*request);

#include <functional>
#include <memory>

#include <dravel_async/broadcast.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_task/executor/scoped_worker.hpp>
#include <dravel_task/manager.hpp>

namespace dravel_store {
struct GenericCommand;
}

namespace dravel::tasks::actors::task {

using dravel_task::task::Awaitable;
using dravel_task::task::RunResult;
using dravel_task::task::SharedRequest;
using dravel_task::task::SharedUpdate;
using dravel_task::task::TaskPriority;
using dravel_task::task::TaskRequestId;

// The command channel's sending side (never waited on: try_send only).
using CommandSender = dravel_async::Sender<dravel_store::GenericCommand>;

namespace detail {
struct ActorState;
// Sends "running_task.create" now and "running_task.remove" when it goes.
class Announcement {
public:
    Announcement(std::shared_ptr<ActorState> state, const dravel_task::task::TaskRequest& request);
    ~Announcement();
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

private:
    std::shared_ptr<ActorState> state_;
    std::string id_;
};
const dravel_task::task::TaskManager& manager(const ActorState& state);
} // namespace detail

class TaskActorHandle {
public:
    explicit TaskActorHandle(std::shared_ptr<detail::ActorState> state) : state_(std::move(state)) {}

    // A request of the kind Task: the hash first (no id is drawn when the
    // arguments cannot be written), then the next id.
    template <class Task>
    Awaitable<dravel_error::Result<SharedRequest>> request(typename Task::Args args, TaskPriority priority) const
    {
        auto hash = dravel_task::task::Typed<Task>::request_hash(args);
        if (!hash) co_return dravel_error::fail(hash.error());
        const TaskRequestId id = co_await manager().next_request_id();
        co_return dravel_task::task::Typed<Task>::build_request(id, std::move(args), std::move(*hash), priority);
    }

    // Runs the request, announced in the store from start to end (also when
    // the answer comes from the cache or from an identical running request).
    template <class Task>
    Awaitable<RunResult<std::shared_ptr<const typename Task::Result>>> run(SharedRequest request) const
    {
        detail::Announcement announced(state_, *request);
        co_return co_await manager().template run<Task>(std::move(request));
    }

    // "Task not found: <id>" unless the id started a run that goes on.
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) const;

    // The updates of one request, from now on. Subscribe before `run`:
    // updates of a request nobody subscribed to are dropped.
    dravel_async::BroadcastReceiver<SharedUpdate> subscribe(TaskRequestId id) const;

    const dravel_task::task::TaskManager& manager() const { return detail::manager(*state_); }

private:
    std::shared_ptr<detail::ActorState> state_;
};

// Makes the executor from the update channel's sending side.
using ExecutorFactory = std::function<std::shared_ptr<dravel_task::task::Executor>(dravel_task::executor::UpdateSender)>;

// The task actor with the worker-process executor.
TaskActorHandle spawn(boost::asio::any_io_executor executor, ipc::IpcManager ipc,
                      std::shared_ptr<dravel_task::task::TaskCache> cache, CommandSender commands);
// The same with another executor (in-process workers, tests).
TaskActorHandle spawn_with(boost::asio::any_io_executor executor, const ExecutorFactory& make_executor,
                           std::shared_ptr<dravel_task::task::TaskCache> cache, CommandSender commands);

} // namespace dravel::tasks::actors::task
