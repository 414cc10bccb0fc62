#pragma once

// Runs requests of the registered task kinds in this process: a two-thread
// runtime, the in-process executor and a task manager without a cache.

#include <memory>
#include <utility>

#include <dravel_async/runtime.hpp>
#include <dravel_task/executor/in_process.hpp>
#include <dravel_task/kind.hpp>
#include <dravel_task/manager.hpp>

namespace task_test {

struct InProcessTasks {
    std::unique_ptr<dravel_async::Runtime> rt = *dravel_async::Runtime::start({.worker_threads = 2});
    std::pair<dravel_task::executor::UpdateSender, dravel_async::Receiver<dravel_task::executor::UpdateMessage>>
        updates = dravel_async::mailbox<dravel_task::executor::UpdateMessage>(16);
    dravel_task::task::TaskManager manager{
        nullptr, {dravel_task::executor::in_process_executor(rt->executor(), rt->blocking_pool(), updates.first)}};

    // Runs one request (id 1, the kind's priority and hash) to its end.
    template <class Task>
    dravel_task::task::RunResult<std::shared_ptr<const typename Task::Result>> run(typename Task::Args args)
    {
        using Typed = dravel_task::task::Typed<Task>;
        auto hash = *Typed::request_hash(args);
        auto request = Typed::build_request(1, std::move(args), hash, Task::priority);
        return *rt->block_on(manager.run<Task>(request));
    }
};

} // namespace task_test
