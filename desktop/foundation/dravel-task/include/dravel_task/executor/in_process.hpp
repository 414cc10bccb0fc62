#pragma once

// Workers that run tasks in this process, through the task table: for tests,
// benchmarks and tools that need no worker processes. Each worker runs one
// request at a time; updates go to the same channel as a process worker's.

#include <map>
#include <memory>
#include <string>

#include <dravel_async/blocking_pool.hpp>
#include <dravel_task/executor/scoped_worker.hpp>

namespace dravel_task::executor {

class InProcessTaskWorkerSpawner final : public TaskWorkerSpawner {
public:
    InProcessTaskWorkerSpawner(boost::asio::any_io_executor executor, dravel_async::BlockingPool& pool,
                               UpdateSender updates);
    // Fails with "Task not found for kind: <kind>" for a kind the table lacks.
    Awaitable<dravel_error::Result<SharedWorker>> spawn(const TaskRequest& request) override;

private:
    boost::asio::any_io_executor executor_;
    dravel_async::BlockingPool* pool_;
    UpdateSender updates_;
};

// A scoped worker over in-process workers, for every kind of the table.
std::shared_ptr<ScopedWorker> in_process_executor(boost::asio::any_io_executor executor,
                                                  dravel_async::BlockingPool& pool, UpdateSender updates,
                                                  ScopedWorker::Options options = {});

} // namespace dravel_task::executor
