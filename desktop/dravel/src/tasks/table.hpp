#pragma once

#include <dravel_task/runner.hpp>

// The kinds this program can run: every kind registers itself (see
// "Adding a task kind" in the README); the table is the task system's one
// table of this process, consulted by the main side and the worker service.
namespace dravel::tasks {

inline dravel_task::task::TaskTable& task_table() { return dravel_task::task::task_table(); }

} // namespace dravel::tasks
