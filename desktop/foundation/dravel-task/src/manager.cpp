#include "dravel_task/manager.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel_task::task {

namespace detail {

constexpr const char* kTarget = "dravel_task::manager";

// Where a run leaves its result for the requests that joined it. `done` is
// cancelled once the run has ended, with `value` set only on success.
struct SharedSlot {
    std::mutex mutex;
    SharedResult value;
    dravel_async::CancellationToken done;

    void finish(SharedResult result)
    {
        {
            std::lock_guard lock(mutex);
            value = std::move(result);
        }
        done.cancel();
    }
    SharedResult get()
    {
        std::lock_guard lock(mutex);
        return value;
    }
};

struct RunningEntry {
    std::shared_ptr<Executor> executor;
    std::shared_ptr<SharedSlot> slot;
    TaskRequestId id = 0;
    TaskPriority priority = TaskPriority::Normal;
};

struct ManagerState {
    std::shared_ptr<TaskCache> cache;
    std::vector<std::shared_ptr<Executor>> executors;
    std::atomic<TaskRequestId> ids{0};
    // Held only for lookups and changes of the map, never across a wait.
    std::mutex mutex;
    std::unordered_map<std::string, RunningEntry> running;

    void remove(const std::string& hash, const std::shared_ptr<SharedSlot>& slot)
    {
        std::lock_guard lock(mutex);
        auto it = running.find(hash);
        if (it != running.end() && it->second.slot == slot) running.erase(it);
    }
};

// Keeps the registry right when the run that started an entry is abandoned
// (its coroutine destroyed before the executor answered): the entry goes,
// and the requests that joined it learn that no result will come, so a later
// identical request starts afresh.
struct StarterGuard {
    ManagerState* state;
    std::string hash;
    std::shared_ptr<SharedSlot> slot;
    bool finished = false;

    ~StarterGuard()
    {
        if (finished) return;
        state->remove(hash, slot);
        slot->finish(nullptr);
    }
};

std::string unexpected_type(std::string_view kind)
{
    return "Executor returned a result of unexpected type for task " + std::string(kind);
}

} // namespace detail

TaskManager::TaskManager(std::shared_ptr<TaskCache> cache, std::vector<std::shared_ptr<Executor>> executors)
    : state_(std::make_shared<detail::ManagerState>())
{
    state_->cache = std::move(cache);
    state_->executors = std::move(executors);
}

Awaitable<TaskRequestId> TaskManager::next_request_id() const
{
    co_return state_->ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::size_t TaskManager::running_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running.size();
}

Awaitable<RunResult<SharedResult>> TaskManager::run_erased(SharedRequest request, std::type_index expected,
                                                           CachePolicy policy) const
{
    auto state = state_;  // the coroutine keeps the state alive
    const bool cached = state->cache && policy == CachePolicy::Always;

    if (cached) {
        SharedResult hit = co_await state->cache->get(request->hash);
        if (hit) {
            if (hit->type_id() == expected) co_return hit;
            DRAVEL_WARN(detail::kTarget, "Cached task result is of unexpected type: {}",
                        detail::unexpected_type(request->kind));
            co_await state->cache->remove(request->hash);
        }
    }

    std::shared_ptr<detail::SharedSlot> joined;
    std::shared_ptr<Executor> reprioritise;
    TaskRequestId running_id = 0;
    std::shared_ptr<Executor> executor;
    std::shared_ptr<detail::SharedSlot> slot;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->running.find(request->hash);
        if (it != state->running.end()) {
            joined = it->second.slot;
            if (more_urgent(request->priority, it->second.priority)) {
                reprioritise = it->second.executor;
                running_id = it->second.id;
            }
        } else {
            for (const auto& e : state->executors) {
                if (e->supports(request->kind)) {
                    executor = e;
                    break;
                }
            }
            if (!executor) co_return tl::unexpected(RunError::message("No executor found for task " + request->kind));
            slot = std::make_shared<detail::SharedSlot>();
            state->running.emplace(request->hash,
                                   detail::RunningEntry{executor, slot, request->id, request->priority});
        }
    }

    if (joined) {
        if (reprioritise) {
            auto raised = co_await reprioritise->set_priority(running_id, request->priority);
            if (!raised) co_return tl::unexpected(RunError::task(std::move(raised.error())));
        }
        co_await dravel_async::wait(joined->done);
        SharedResult value = joined->get();
        if (!value) co_return tl::unexpected(RunError::message("Deduplicated task result failed " + request->kind));
        if (value->type_id() != expected) co_return tl::unexpected(RunError::message(detail::unexpected_type(request->kind)));
        co_return value;
    }

    detail::StarterGuard guard{state.get(), request->hash, slot};
    auto outcome = co_await executor->execute(request);
    guard.finished = true;
    if (!outcome) {
        state->remove(request->hash, slot);
        slot->finish(nullptr);
        co_return tl::unexpected(RunError::task(std::move(outcome.error())));
    }
    SharedResult result = std::move(*outcome);
    if (!result || result->type_id() != expected) {
        state->remove(request->hash, slot);
        slot->finish(nullptr);
        co_return tl::unexpected(RunError::message(detail::unexpected_type(request->kind)));
    }
    slot->finish(result);
    state->remove(request->hash, slot);
    if (cached) co_await state->cache->set(request->hash, result);
    co_return result;
}

Awaitable<dravel_error::Result<void>> TaskManager::cancel(TaskRequestId id) const
{
    auto state = state_;
    std::shared_ptr<Executor> executor;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& [hash, entry] : state->running) {
            if (entry.id == id) {
                executor = entry.executor;
                break;
            }
        }
    }
    if (!executor) co_return dravel_error::fail(fmt::format("Task not found: {}", id));
    co_return co_await executor->cancel(id);
}

} // namespace dravel_task::task
