#pragma once

// Task workers that are task-worker service processes: each worker owns one
// child started in the "task_worker" role, runs one request at a time in it
// and is bound to one affinity.

#include <map>
#include <memory>
#include <string>

#include <dravel_ipc/manager.hpp>
#include <dravel_task/executor/scoped_worker.hpp>

namespace dravel::tasks::executor {

using dravel_task::executor::SharedWorker;
using dravel_task::executor::UpdateSender;

class ProcessTaskWorkerSpawner final : public dravel_task::executor::TaskWorkerSpawner {
public:
    ProcessTaskWorkerSpawner(ipc::IpcManager ipc, UpdateSender updates);
    // Fails with "Task not found for kind: <kind>" for a kind the table
    // lacks, or with the service handle's error when no child starts.
    dravel_task::task::Awaitable<dravel_error::Result<SharedWorker>> spawn(
        const dravel_task::task::TaskRequest& request) override;

    // The program to start, for tests; empty: this executable.
    std::filesystem::path program;

private:
    ipc::IpcManager ipc_;
    UpdateSender updates_;
};

// The pool executor over worker processes, for every kind of the task table.
std::shared_ptr<dravel_task::executor::ScopedWorker> process_executor(boost::asio::any_io_executor executor,
                                                                      ipc::IpcManager ipc, UpdateSender updates);

} // namespace dravel::tasks::executor
