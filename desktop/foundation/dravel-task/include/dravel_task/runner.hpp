#pragma once

// Running a kind: the context a run receives, the table of kinds that can
// run in this program, and the registration that puts a kind into it.
// Brings in Boost.Asio's awaitable: include it from the kinds' .cpp files.
//
//   // read_disk_stats.cpp
//   namespace {
//   tl::expected<DiskStats, TaskError> run(TaskContext& cx, const ReadDiskStatsTaskArgs& args) { ... }
//   const dravel_task::task::TaskRegistration<ReadDiskStatsTask> registration{&run};
//   }
//
// A run is either blocking (a plain function, called on the blocking pool so
// the worker's message loop keeps reading cancellations and exits) or a
// coroutine (for runs that wait on other things, report progress, or watch
// their cancellation token).

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include <dravel_async/asio.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_task/kind.hpp>
#include <dravel_task/task.hpp>

namespace dravel_task::task {

template <class T>
using Awaitable = dravel_async::Awaitable<T>;

// What a run receives from whoever runs it.
class TaskContext {
public:
    virtual ~TaskContext() = default;
    // Cancelled when the request is cancelled.
    virtual dravel_async::CancellationToken cancellation() const = 0;
    // Delivers an update towards the request's subscribers, waiting while
    // the delivery channel is full; fails once updates can no longer go out.
    virtual Awaitable<dravel_error::Result<void>> send_update(SharedUpdate update) = 0;
    // The same from a blocking run's thread.
    virtual dravel_error::Result<void> send_update_blocking(SharedUpdate update) = 0;
    // Where blocking work goes.
    virtual dravel_async::BlockingPool& blocking_pool() = 0;
    virtual TaskRequestId request_id() const = 0;
};

using SharedContext = std::shared_ptr<TaskContext>;

// Turns a request into a run of its kind; holds the request until the end.
using Runner = Awaitable<Outcome> (*)(SharedContext context, SharedRequest request);

// One kind of the table.
struct TaskTableEntry {
    std::string_view kind;
    Runner run = nullptr;
    // The two placement flags: every kind runs in a task-worker process;
    // the second flag has no effect beyond the one refused combination.
    bool process_worker = true;
    bool second_flag = false;
    CachePolicy cache_policy = CachePolicy::Never;
    TaskTableEntry* next = nullptr;
};

// The kinds registered in this program. Built from the registrations at the
// first lookup and never changed afterwards.
class TaskTable {
public:
    void add(TaskTableEntry* entry);
    // Exact, case-sensitive name; nullptr when absent.
    const TaskTableEntry* find(std::string_view kind) const;
    std::vector<std::string_view> kinds() const;
};

TaskTable& task_table();

namespace detail {

// The request's arguments as the kind's type, or the refusal text.
template <class Task>
const typename Task::Args* checked_args(const TaskRequest& request, TaskError& error)
{
    const auto* args = Typed<Task>::args_of(request);
    if (!args) error = other_error("Invalid task arguments for task '" + std::string(Task::kind) + "'");
    return args;
}

template <class Task>
using BlockingRun = tl::expected<typename Task::Result, TaskError> (*)(TaskContext& context,
                                                                       const typename Task::Args& args);
template <class Task>
using AsyncRun = Awaitable<tl::expected<typename Task::Result, TaskError>> (*)(SharedContext context,
                                                                               const typename Task::Args& args);

template <class Task>
struct RunFn {
    static inline BlockingRun<Task> blocking = nullptr;
    static inline AsyncRun<Task> async = nullptr;
};

template <class Task>
Awaitable<Outcome> run_request(SharedContext context, SharedRequest request)
{
    TaskError refused;
    const auto* args = checked_args<Task>(*request, refused);
    if (!args) co_return tl::unexpected(std::move(refused));
    tl::expected<typename Task::Result, TaskError> outcome;
    if (RunFn<Task>::async) {
        outcome = co_await RunFn<Task>::async(context, *args);
    } else {
        auto* fn = RunFn<Task>::blocking;
        // A named job: g++ 12 destroys a lambda made inside a co_await
        // expression twice.
        auto job = [fn, context, args] { return fn(*context, *args); };
        auto joined = co_await dravel_async::run_blocking(context->blocking_pool(), std::move(job));
        // A fatal fault inside the run ended only its job; it ends this
        // runner the same way, so whoever awaits the runner sees a crash.
        if (!joined) throw dravel_error::FatalUnwind{joined.error().display()};
        outcome = std::move(*joined);
    }
    if (!outcome) co_return tl::unexpected(std::move(outcome.error()));
    co_return Typed<Task>::make_result(std::move(*outcome));
}

} // namespace detail

// Registers a kind: its payload types and its entry in the task table.
template <class Task>
struct TaskRegistration {
    explicit TaskRegistration(detail::BlockingRun<Task> run, bool second_flag = false)
    {
        detail::RunFn<Task>::blocking = run;
        add(second_flag);
    }
    explicit TaskRegistration(detail::AsyncRun<Task> run, bool second_flag = false)
    {
        detail::RunFn<Task>::async = run;
        add(second_flag);
    }

private:
    static void add(bool second_flag)
    {
        static PayloadRegistration<Task> payloads;
        static TaskTableEntry entry{Task::kind, &detail::run_request<Task>, true, second_flag, Task::cache_policy};
        task_table().add(&entry);
    }
};

} // namespace dravel_task::task
