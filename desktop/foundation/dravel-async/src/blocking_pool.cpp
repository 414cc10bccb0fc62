#include "dravel_async/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <dravel_error/fatal.hpp>

namespace dravel_async {

namespace detail {
struct PoolState {
    BlockingPool::Options options;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_gone;
    std::deque<Job> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {
void worker_loop(const std::shared_ptr<PoolState>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (!state->jobs.empty()) {
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Jobs from spawn catch everything themselves; a raw job that
                // throws ends itself, not the pool thread.
                (void)task_failure(std::current_exception());
            }
            job = Job();
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        ++state->idle;
        bool woke = state->work_ready.wait_for(lock, state->options.keep_alive,
                                               [&] { return !state->jobs.empty() || state->stopping; });
        --state->idle;
        if (!woke) break; // idle for too long
    }
    if (--state->threads == 0) state->all_gone.notify_all();
}
} // namespace
} // namespace detail

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<detail::PoolState>())
{
    if (options.max_threads == 0) options.max_threads = 1;
    state_->options = std::move(options);
}

BlockingPool::~BlockingPool()
{
    std::deque<detail::Job> dropped;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
    state_->work_ready.notify_all();
    state_->all_gone.wait(lock, [&] { return state_->threads == 0; });
    lock.unlock();
    // `dropped` goes last: destroying a job releases its reply sender, so its
    // handle reports the task as cancelled.
}

void BlockingPool::execute(detail::Job job)
{
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    if (state_->idle >= state_->jobs.size() || state_->threads >= state_->options.max_threads) {
        state_->work_ready.notify_one();
        return;
    }
    ++state_->threads;
    try {
        dravel_error::spawn_thread(state_->options.thread_name, [state = state_] { detail::worker_loop(state); })
            .detach();
    } catch (const std::system_error&) {
        // No new thread now; the job waits for one of the others, if any.
        --state_->threads;
        if (state_->threads == 0) {
            detail::Job unrun = std::move(state_->jobs.back());
            state_->jobs.pop_back();
            lock.unlock();
        }
    }
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

} // namespace dravel_async
