#pragma once

// The "task_worker" service: runs the task requests the main process sends,
// each as its own task, passes their updates back while they run and their
// result when they end, and cancels one on request.

#include <cstdint>
#include <variant>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_task/task.hpp>

#include "service/types.hpp"

namespace dravel::service::services::task_worker {

using dravel_task::task::TaskRequestId;

struct TaskWorkerArgs {};

// Main process to service: a request, or the cancellation of one.
struct TaskWorkerCancelTask {
    TaskRequestId id = 0;
};
struct TaskWorkerMainMessage {
    using CancelTask = TaskWorkerCancelTask;
    std::variant<dravel_task::task::SharedRequest, CancelTask> value;
};

// Service to main process: a run's outcome, or one of its updates.
struct TaskWorkerTaskResult {
    TaskRequestId request_id = 0;
    dravel_task::task::Outcome result;
};
struct TaskWorkerTaskUpdate {
    TaskRequestId request_id = 0;
    dravel_task::task::SharedUpdate update;
};
struct TaskWorkerServiceMessage {
    using TaskResult = TaskWorkerTaskResult;
    using TaskUpdate = TaskWorkerTaskUpdate;
    std::variant<TaskResult, TaskUpdate> value;
};

// {"TaskRequest": request} / {"CancelTask": id}
dravel_json::Value write_main_message(const TaskWorkerMainMessage& message);
dravel_error::Result<TaskWorkerMainMessage> read_main_message(const dravel_json::Value& value);
// {"TaskResult": {"request_id", "result": {"Ok"|"Err": ...}}} / {"TaskUpdate": {"request_id", "update"}}
dravel_error::Result<dravel_json::Value> write_task_worker_service_message(const TaskWorkerServiceMessage& message);
dravel_error::Result<TaskWorkerServiceMessage> read_task_worker_service_message(const dravel_json::Value& value);

struct TaskWorkerService {
    static constexpr std::string_view name = "task_worker";
    using Args = TaskWorkerArgs;
    using Main = TaskWorkerMainMessage;
    using Out = TaskWorkerServiceMessage;
    static dravel_error::Result<Args> read_args(const dravel_json::Value& value);
    static dravel_error::Result<Main> read_main(const dravel_json::Value& value) { return read_main_message(value); }
    static dravel_error::Result<dravel_json::Value> write_out(const Out& message)
    {
        return write_task_worker_service_message(message);
    }
    static types::Awaitable<dravel_error::Result<void>> run(types::HandlerContext<TaskWorkerService> cx);
};

} // namespace dravel::service::services::task_worker
