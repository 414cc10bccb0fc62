#include "dravel_task/executor/scoped_worker.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel_task::executor {

namespace {
constexpr const char* kTarget = "dravel_task::executor::scoped_worker";
}

std::string affinity_text(const std::map<std::string, std::string>& affinity)
{
    auto quoted = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    };
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : affinity) {
        if (!first) out += ", ";
        first = false;
        out += quoted(k) + ": " + quoted(v);
    }
    return out + "}";
}

namespace detail {

struct QueueEntry {
    std::optional<dravel_async::OneshotSender<Outcome>> reply;
    SharedRequest request;
    dravel_async::CancellationToken token;
    bool started = false;
    TaskPriority priority = TaskPriority::Normal;
};

// A worker with the runs given to it and not yet ended: a run is handed
// over before the worker itself reports busy, and no second request should
// be queued behind it meanwhile.
struct PoolWorker {
    SharedWorker worker;
    std::shared_ptr<std::atomic<int>> given = std::make_shared<std::atomic<int>>(0);

    bool busy() const { return given->load() > 0 || worker->is_busy(); }
};

struct PoolState {
    boost::asio::any_io_executor executor;
    std::shared_ptr<TaskWorkerSpawner> spawner;
    ScopedWorker::Options options;
    // Guards `queue`; held across waits on workers and the spawner.
    dravel_async::Mutex mutex;
    std::list<QueueEntry> queue;
    dravel_async::Sender<int> wake;
    dravel_async::CancellationToken token;
    std::atomic<std::size_t> worker_count{0};
};

using SharedState = std::shared_ptr<PoolState>;

Awaitable<void> run_task(SharedState state, PoolWorker pw, SharedRequest request,
                         dravel_async::OneshotSender<Outcome> reply, dravel_async::CancellationToken done)
{
    auto outcome = co_await pw.worker->execute(request);
    // The worker is free before its result is out: a request that follows
    // the answer at once finds it idle rather than starting another worker.
    pw.given->fetch_sub(1);
    if (!reply.send(std::move(outcome))) {
        DRAVEL_ERROR(kTarget, "Failed to send result to request: {}", request->kind);
    }
    auto wake = state->wake;
    auto sent = co_await dravel_async::send(wake, 0);
    if (!sent) DRAVEL_ERROR(kTarget, "Failed to notify worker: {}", request->kind);
    done.cancel();
    auto guard = co_await dravel_async::lock(state->mutex);
    state->queue.remove_if([&](const QueueEntry& e) { return e.request->id == request->id; });
}

Awaitable<void> cancel_watch(dravel_async::CancellationToken done, dravel_async::CancellationToken entry,
                             SharedWorker worker, TaskRequestId id)
{
    auto next = co_await dravel_async::select(done, entry);
    if (next.index() != 1) co_return;
    auto cancelled = co_await worker->cancel(id);
    if (!cancelled) DRAVEL_WARN(kTarget, "Failed to cancel task worker: {}", cancelled.error().display());
}

// Hands an entry to a worker: the run and its cancel watch go on detached.
dravel_error::Result<void> give(const SharedState& state, QueueEntry& entry, PoolWorker& pw)
{
    entry.started = true;
    dravel_async::CancellationToken done;
    if (!entry.reply) return dravel_error::fail("Failed to take result sender from request entry");
    auto reply = std::move(*entry.reply);
    entry.reply.reset();
    pw.given->fetch_add(1);
    dravel_async::spawn_detached(state->executor, run_task(state, pw, entry.request, std::move(reply), done));
    dravel_async::spawn_detached(state->executor,
                                 cancel_watch(done, entry.token, pw.worker, entry.request->id));
    return {};
}

void drop_dead(std::vector<PoolWorker>& workers)
{
    // A worker whose process ended can run nothing more; kept, it would
    // look idle and take the next request only to fail it.
    std::erase_if(workers, [](const PoolWorker& pw) {
        if (pw.worker->is_alive()) return false;
        DRAVEL_DEBUG(kTarget, "Dropping task worker that ended {}", pw.worker->display());
        return true;
    });
}

Awaitable<dravel_error::Result<void>> dispatch(const SharedState& state, std::vector<PoolWorker>& workers)
{
    auto guard = co_await dravel_async::lock(state->mutex);
    drop_dead(workers);
    state->worker_count = workers.size();

    std::vector<QueueEntry*> pending;
    for (auto& e : state->queue) {
        if (!e.started) pending.push_back(&e);
    }
    // The most urgent first; equal ranks keep their arrival order.
    std::stable_sort(pending.begin(), pending.end(), [](const QueueEntry* a, const QueueEntry* b) {
        return task::more_urgent(a->priority, b->priority);
    });

    for (QueueEntry* e : pending) {
        const TaskRequest& request = *e->request;
        std::uint64_t same_affinity = 0;
        for (const auto& pw : workers) same_affinity += pw.worker->matches(request) ? 1 : 0;
        if (!request.poisonous) {
            for (auto& pw : workers) {
                if (pw.worker->matches(request) && !pw.busy()) co_return give(state, *e, pw);
            }
        }
        if (same_affinity >= request.max_concurrency) continue;
        if (workers.size() >= state->options.max_workers) co_return dravel_error::Result<void>{};
        auto spawned = co_await state->spawner->spawn(request);
        if (!spawned) co_return dravel_error::fail(spawned.error());
        workers.push_back(PoolWorker{std::move(*spawned)});
        state->worker_count = workers.size();
        co_return give(state, *e, workers.back());
    }
    co_return dravel_error::Result<void>{};
}

void sweep(const SharedState& state, std::vector<PoolWorker>& workers)
{
    drop_dead(workers);
    const auto now = Clock::now();
    std::erase_if(workers, [&](const PoolWorker& pw) {
        if (pw.busy()) return false;
        if (now - pw.worker->last_activity() <= state->options.idle_limit) return false;
        DRAVEL_DEBUG(kTarget, "Dropping task worker after inactivity period {}", pw.worker->display());
        return true;
    });
    state->worker_count = workers.size();
}

Awaitable<void> dispatcher(SharedState state, dravel_async::Receiver<int> wake)
{
    std::vector<PoolWorker> workers;
    dravel_async::Interval dispatch_tick(state->options.dispatch_every);
    dravel_async::Interval sweep_tick(state->options.sweep_every);
    auto token = state->token;
    for (;;) {
        auto next = co_await dravel_async::select(wake, dispatch_tick, sweep_tick, token);
        if (next.index() == 3) break;
        if (next.index() == 2) {
            sweep(state, workers);
            continue;
        }
        auto passed = co_await dispatch(state, workers);
        if (!passed) DRAVEL_ERROR(kTarget, "Failed to handle scoped worker request: {}", passed.error().display());
    }
    workers.clear();
    state->worker_count = 0;
    // Requests never given to a worker learn that no result will come.
    auto guard = co_await dravel_async::lock(state->mutex);
    state->queue.remove_if([](const QueueEntry& e) { return !e.started; });
}

} // namespace detail

ScopedWorker::ScopedWorker(std::shared_ptr<detail::PoolState> state, KindFilter filter)
    : state_(std::move(state)), filter_(std::move(filter))
{
}

std::shared_ptr<ScopedWorker> ScopedWorker::create(boost::asio::any_io_executor executor,
                                                   std::shared_ptr<TaskWorkerSpawner> spawner, KindFilter filter,
                                                   Options options)
{
    auto state = std::make_shared<detail::PoolState>();
    state->executor = executor;
    state->spawner = std::move(spawner);
    state->options = options;
    auto ch = dravel_async::mailbox<int>(8);
    state->wake = std::move(ch.first);
    dravel_async::spawn_detached(executor, detail::dispatcher(state, std::move(ch.second)));
    return std::make_shared<ScopedWorker>(std::move(state), std::move(filter));
}

ScopedWorker::~ScopedWorker() { state_->token.cancel(); }

bool ScopedWorker::supports(std::string_view kind) const { return filter_ && filter_(kind); }

std::size_t ScopedWorker::worker_count() const { return state_->worker_count.load(); }

Awaitable<Outcome> ScopedWorker::execute(SharedRequest request)
{
    auto state = state_;
    auto ch = dravel_async::oneshot<Outcome>();
    {
        auto guard = co_await dravel_async::lock(state->mutex);
        detail::QueueEntry entry;
        entry.reply = std::move(ch.first);
        entry.request = request;
        entry.priority = request->priority;
        state->queue.push_back(std::move(entry));
    }
    auto wake = state->wake;
    auto sent = co_await dravel_async::send(wake, 0);
    if (!sent) co_return tl::unexpected(task::other_error("Failed to notify worker: channel closed"));
    auto reply = co_await dravel_async::recv(ch.second);
    if (!reply) co_return tl::unexpected(task::other_error("Failed to receive result from worker: channel closed"));
    co_return std::move(*reply);
}

Awaitable<tl::expected<void, TaskError>> ScopedWorker::set_priority(TaskRequestId id, TaskPriority priority)
{
    auto state = state_;
    auto guard = co_await dravel_async::lock(state->mutex);
    for (auto& e : state->queue) {
        if (e.request->id == id && task::more_urgent(priority, e.priority)) {
            e.priority = priority;
            break;
        }
    }
    co_return tl::expected<void, TaskError>{};
}

Awaitable<dravel_error::Result<void>> ScopedWorker::cancel(TaskRequestId id)
{
    auto state = state_;
    auto guard = co_await dravel_async::lock(state->mutex);
    for (auto it = state->queue.begin(); it != state->queue.end();) {
        if (it->request->id != id) {
            ++it;
            continue;
        }
        if (!it->started) {
            // Still queued: it never reaches a worker.
            if (it->reply) it->reply->send(tl::unexpected(task::cancelled_error()));
            it = state->queue.erase(it);
            continue;
        }
        it->token.cancel();
        ++it;
    }
    co_return dravel_error::Result<void>{};
}

} // namespace dravel_task::executor
