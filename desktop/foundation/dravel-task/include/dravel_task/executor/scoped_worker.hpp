#pragma once

// The pool executor: a queue of requests in this process and a pool of
// workers that run them one at a time each. Which worker a request may use
// (equal affinity), how many exist (at most `max_concurrency` per affinity,
// 8 in all) and when idle ones go (after 1 s) is decided here; the workers
// themselves come from a spawner: worker processes in the main process, or
// in-process workers (in_process.hpp).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <dravel_async/asio.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_task/manager.hpp>

namespace dravel_task::executor {

using task::Awaitable;
using task::Outcome;
using task::SharedRequest;
using task::SharedUpdate;
using task::TaskError;
using task::TaskPriority;
using task::TaskRequest;
using task::TaskRequestId;
using Clock = std::chrono::steady_clock;

// Progress of a running request, on its way to the task actor.
struct UpdateMessage {
    TaskRequestId request_id = 0;
    SharedUpdate update;
};
using UpdateSender = dravel_async::Sender<UpdateMessage>;

class TaskWorker {
public:
    virtual ~TaskWorker() = default;
    // For log lines: "[Process ({"kind": "true"})]".
    virtual std::string display() const = 0;
    // Whether this worker may run the request (equal affinity).
    virtual bool matches(const TaskRequest& request) const = 0;
    virtual bool is_busy() const = 0;
    virtual Clock::time_point last_activity() const = 0;
    // Runs one request; further calls wait their turn.
    virtual Awaitable<Outcome> execute(SharedRequest request) = 0;
    virtual Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) = 0;
    // False once the worker can run nothing more (its process ended).
    virtual bool is_alive() const { return true; }
};

using SharedWorker = std::shared_ptr<TaskWorker>;

class TaskWorkerSpawner {
public:
    virtual ~TaskWorkerSpawner() = default;
    virtual Awaitable<dravel_error::Result<SharedWorker>> spawn(const TaskRequest& request) = 0;
};

using KindFilter = std::function<bool(std::string_view kind)>;

// "{"a": "b", "c": "d"}": an affinity as log lines show it.
std::string affinity_text(const std::map<std::string, std::string>& affinity);

namespace detail {
struct PoolState;
}

class ScopedWorker final : public task::Executor {
public:
    struct Options {
        std::size_t max_workers = 8;
        Clock::duration dispatch_every = std::chrono::seconds(1);
        Clock::duration sweep_every = std::chrono::seconds(1);
        // An idle worker whose last activity lies further back is dropped.
        Clock::duration idle_limit = std::chrono::seconds(1);
    };

    // Starts the dispatcher on `executor`.
    static std::shared_ptr<ScopedWorker> create(boost::asio::any_io_executor executor,
                                                std::shared_ptr<TaskWorkerSpawner> spawner, KindFilter filter,
                                                Options options);
    static std::shared_ptr<ScopedWorker> create(boost::asio::any_io_executor executor,
                                                std::shared_ptr<TaskWorkerSpawner> spawner, KindFilter filter)
    {
        return create(std::move(executor), std::move(spawner), std::move(filter), Options{});
    }
    // Stops the dispatcher: queued requests fail, runs already given to a
    // worker go on to their end.
    ~ScopedWorker() override;

    bool supports(std::string_view kind) const override;
    Awaitable<Outcome> execute(SharedRequest request) override;
    Awaitable<tl::expected<void, TaskError>> set_priority(TaskRequestId id, TaskPriority priority) override;
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) override;

    // Workers in the pool now (the dispatcher's count), for tests.
    std::size_t worker_count() const;

    ScopedWorker(std::shared_ptr<detail::PoolState> state, KindFilter filter);

private:
    std::shared_ptr<detail::PoolState> state_;
    KindFilter filter_;
};

} // namespace dravel_task::executor
