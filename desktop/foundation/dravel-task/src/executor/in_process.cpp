#include "dravel_task/executor/in_process.hpp"

#include <atomic>
#include <mutex>

#include <dravel_task/runner.hpp>

namespace dravel_task::executor {

namespace {

class InProcessContext final : public task::TaskContext {
public:
    InProcessContext(dravel_async::CancellationToken token, UpdateSender updates, dravel_async::BlockingPool& pool,
                     TaskRequestId id)
        : token_(std::move(token)), updates_(std::move(updates)), pool_(&pool), id_(id)
    {
    }
    dravel_async::CancellationToken cancellation() const override { return token_; }
    Awaitable<dravel_error::Result<void>> send_update(SharedUpdate update) override
    {
        UpdateMessage m;
        m.request_id = id_;
        m.update = std::move(update);
        auto tx = updates_;
        auto sent = co_await dravel_async::send(tx, std::move(m));
        if (!sent) co_return dravel_error::fail("channel closed");
        co_return dravel_error::Result<void>{};
    }
    dravel_error::Result<void> send_update_blocking(SharedUpdate update) override
    {
        UpdateMessage m;
        m.request_id = id_;
        m.update = std::move(update);
        if (!updates_.send_blocking(std::move(m))) return dravel_error::fail("channel closed");
        return {};
    }
    dravel_async::BlockingPool& blocking_pool() override { return *pool_; }
    TaskRequestId request_id() const override { return id_; }

private:
    dravel_async::CancellationToken token_;
    UpdateSender updates_;
    dravel_async::BlockingPool* pool_;
    TaskRequestId id_;
};

class InProcessTaskWorker final : public TaskWorker {
public:
    InProcessTaskWorker(boost::asio::any_io_executor executor, dravel_async::BlockingPool& pool, UpdateSender updates,
                        std::map<std::string, std::string> affinity)
        : executor_(std::move(executor)),
          pool_(&pool),
          updates_(std::move(updates)),
          affinity_(std::move(affinity)),
          last_activity_(Clock::now().time_since_epoch().count())
    {
    }

    std::string display() const override { return "[InProcess (" + affinity_text(affinity_) + ")]"; }
    bool matches(const TaskRequest& request) const override
    {
        return request.args && request.args->affinity() == affinity_;
    }
    bool is_busy() const override { return busy_.load(); }
    Clock::time_point last_activity() const override
    {
        return Clock::time_point(Clock::duration(last_activity_.load()));
    }

    Awaitable<Outcome> execute(SharedRequest request) override
    {
        auto turn = co_await dravel_async::lock(turn_);
        busy_ = true;
        struct Done {
            InProcessTaskWorker* self;
            ~Done()
            {
                self->last_activity_ = Clock::now().time_since_epoch().count();
                {
                    std::lock_guard lock(self->mutex_);
                    self->current_.reset();
                }
                self->busy_ = false;
            }
        } done{this};

        const auto* entry = task::task_table().find(request->kind);
        if (!entry) co_return tl::unexpected(task::other_error("Task not found for kind: " + request->kind));
        dravel_async::CancellationToken token;
        {
            std::lock_guard lock(mutex_);
            current_ = std::make_pair(request->id, token);
        }
        auto context = std::make_shared<InProcessContext>(token, updates_, *pool_, request->id);
        auto run = co_await dravel_async::join(dravel_async::spawn(executor_, entry->run(context, request)));
        // A run that ended by a fatal fault ended only its own task.
        if (!run) co_return tl::unexpected(task::crashed_error());
        co_return std::move(*run);
    }

    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) override
    {
        std::lock_guard lock(mutex_);
        if (current_ && current_->first == id) current_->second.cancel();
        co_return dravel_error::Result<void>{};
    }

private:
    boost::asio::any_io_executor executor_;
    dravel_async::BlockingPool* pool_;
    UpdateSender updates_;
    std::map<std::string, std::string> affinity_;
    dravel_async::Mutex turn_;
    std::atomic<bool> busy_{false};
    std::atomic<Clock::rep> last_activity_;
    std::mutex mutex_;
    std::optional<std::pair<TaskRequestId, dravel_async::CancellationToken>> current_;
};

} // namespace

InProcessTaskWorkerSpawner::InProcessTaskWorkerSpawner(boost::asio::any_io_executor executor,
                                                       dravel_async::BlockingPool& pool, UpdateSender updates)
    : executor_(std::move(executor)), pool_(&pool), updates_(std::move(updates))
{
}

Awaitable<dravel_error::Result<SharedWorker>> InProcessTaskWorkerSpawner::spawn(const TaskRequest& request)
{
    if (!task::task_table().find(request.kind)) {
        co_return dravel_error::fail("Task not found for kind: " + request.kind);
    }
    std::map<std::string, std::string> affinity;
    if (request.args) affinity = request.args->affinity();
    SharedWorker worker = std::make_shared<InProcessTaskWorker>(executor_, *pool_, updates_, std::move(affinity));
    co_return worker;
}

std::shared_ptr<ScopedWorker> in_process_executor(boost::asio::any_io_executor executor,
                                                  dravel_async::BlockingPool& pool, UpdateSender updates,
                                                  ScopedWorker::Options options)
{
    auto spawner = std::make_shared<InProcessTaskWorkerSpawner>(executor, pool, std::move(updates));
    return ScopedWorker::create(
        executor, std::move(spawner), [](std::string_view kind) { return task::task_table().find(kind) != nullptr; },
        options);
}

} // namespace dravel_task::executor
