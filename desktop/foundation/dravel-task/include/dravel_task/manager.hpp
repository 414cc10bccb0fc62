#pragma once

// The task manager: the one entry through which a request runs. It answers
// from the result cache when the kind allows it, joins an identical request
// that is running, or hands the request to the first executor that supports
// its kind. Brings in Boost.Asio's awaitable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <dravel_async/asio.hpp>
#include <dravel_task/kind.hpp>
#include <dravel_task/task.hpp>

namespace dravel_task::task {

template <class T>
using Awaitable = dravel_async::Awaitable<T>;

// Where finished results are kept. Failures are the cache's own to log: a
// miss and an unreadable entry both give nothing.
class TaskCache {
public:
    virtual ~TaskCache() = default;
    virtual Awaitable<SharedResult> get(std::string hash) = 0;
    virtual Awaitable<void> set(std::string hash, SharedResult result) = 0;
    virtual Awaitable<void> remove(std::string hash) = 0;
};

// Runs requests somewhere (worker processes, or this process).
class Executor {
public:
    virtual ~Executor() = default;
    virtual bool supports(std::string_view kind) const = 0;
    virtual Awaitable<Outcome> execute(SharedRequest request) = 0;
    virtual Awaitable<tl::expected<void, TaskError>> set_priority(TaskRequestId id, TaskPriority priority) = 0;
    virtual Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) = 0;
};

// Why `run` gave no result: a run's TaskError (so callers can tell a
// cancellation), or the manager's own failure.
class RunError {
public:
    static RunError task(TaskError e)
    {
        RunError r;
        r.task_ = std::move(e);
        return r;
    }
    static RunError message(std::string text)
    {
        RunError r;
        r.message_ = std::move(text);
        return r;
    }
    const TaskError* task_error() const { return task_ ? &*task_ : nullptr; }
    bool is_cancelled() const { return task_ && dravel_task::task::is_cancelled(*task_); }
    // The run's error text form, or the manager's message.
    std::string display() const { return task_ ? error_text(*task_) : message_; }
    dravel_error::Error to_error() const { return dravel_error::Error(display()); }

private:
    std::optional<TaskError> task_;
    std::string message_;
};

template <class T>
using RunResult = tl::expected<T, RunError>;

namespace detail {
struct ManagerState;
}

class TaskManager {
public:
    // The cache may be null; executors are tried in the order given.
    TaskManager(std::shared_ptr<TaskCache> cache, std::vector<std::shared_ptr<Executor>> executors);

    // 1, 2, 3, ... in the order the calls are made.
    Awaitable<TaskRequestId> next_request_id() const;

    // Runs a request of the kind Task and gives its typed result.
    template <class Task>
    Awaitable<RunResult<std::shared_ptr<const typename Task::Result>>> run(SharedRequest request) const
    {
        auto shared = co_await run_erased(std::move(request), typeid(ResultOf<Task>), Task::cache_policy);
        if (!shared) co_return tl::unexpected(std::move(shared.error()));
        auto typed = Typed<Task>::downcast_result(*shared);
        if (!typed) co_return tl::unexpected(RunError::message(typed.error().display()));
        co_return std::move(*typed);
    }

    // The untyped run: `expected` is the type the result must have.
    Awaitable<RunResult<SharedResult>> run_erased(SharedRequest request, std::type_index expected,
                                                  CachePolicy policy) const;

    // Cancels the run that the request with this id started. "Task not
    // found: <id>" for any other id.
    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) const;

    // Requests running now (their hashes), for tests.
    std::size_t running_count() const;

private:
    std::shared_ptr<detail::ManagerState> state_;
};

} // namespace dravel_task::task
