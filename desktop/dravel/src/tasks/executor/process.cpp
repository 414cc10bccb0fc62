#include "tasks/executor/process.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_task/runner.hpp>

#include "service/handle.hpp"
#include "service/services/task_worker.hpp"

namespace dravel::tasks::executor {

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime::actors::task::executor::worker::process";

using dravel_task::executor::Clock;
using dravel_task::task::Awaitable;
using dravel_task::task::Outcome;
using dravel_task::task::SharedRequest;
using dravel_task::task::TaskRequestId;
using service::services::task_worker::TaskWorkerMainMessage;
using service::services::task_worker::TaskWorkerServiceMessage;
namespace task = dravel_task::task;

// What the worker and its loop share.
struct Pending {
    std::mutex mutex;
    std::unordered_map<TaskRequestId, dravel_async::OneshotSender<Outcome>> replies;
    // Set, under the mutex, once the process has ended: nothing pending can
    // be answered any more.
    bool dead = false;
};

Awaitable<void> run_process_task_worker(dravel_async::CancellationToken token,
                                        dravel_async::Receiver<dravel_json::Value> incoming,
                                        std::shared_ptr<Pending> pending, UpdateSender updates, std::string display)
{
    for (;;) {
        auto next = co_await dravel_async::select(token, incoming);
        if (next.index() == 0) co_return;
        auto value = std::get<1>(std::move(next));
        if (!value) break;
        auto message = service::services::task_worker::read_task_worker_service_message(*value);
        if (!message) {
            DRAVEL_ERROR(kTarget, "Failed to handle task worker message: {}", message.error().display());
            continue;
        }
        if (auto* r = std::get_if<TaskWorkerServiceMessage::TaskResult>(&message->value)) {
            std::optional<dravel_async::OneshotSender<Outcome>> reply;
            {
                std::lock_guard lock(pending->mutex);
                auto it = pending->replies.find(r->request_id);
                if (it != pending->replies.end()) {
                    reply = std::move(it->second);
                    pending->replies.erase(it);
                }
            }
            if (!reply) {
                DRAVEL_WARN(kTarget, "Received task result for unknown request ID: {}", r->request_id);
                continue;
            }
            if (!reply->send(std::move(r->result))) {
                DRAVEL_ERROR(kTarget, "Failed to handle task worker message: Failed to send task result: {}",
                             r->request_id);
            }
            continue;
        }
        auto& u = std::get<TaskWorkerServiceMessage::TaskUpdate>(message->value);
        dravel_task::executor::UpdateMessage m;
        m.request_id = u.request_id;
        m.update = std::move(u.update);
        auto sent = co_await dravel_async::send(updates, std::move(m));
        if (!sent) DRAVEL_WARN(kTarget, "Failed to send task update: SendError {{ .. }}");
    }
    if (token.is_cancelled()) co_return;
    // The child ended while the worker lives.
    DRAVEL_ERROR(kTarget, "Process task worker crashed, affinity {}", display);
    std::unordered_map<TaskRequestId, dravel_async::OneshotSender<Outcome>> replies;
    {
        std::lock_guard lock(pending->mutex);
        pending->dead = true;
        replies.swap(pending->replies);
    }
    for (auto& [id, reply] : replies) {
        if (!reply.send(tl::unexpected(task::crashed_error()))) {
            DRAVEL_ERROR(kTarget, "Failed to handle worker crash: Failed to send task result: {}", id);
        }
    }
}

class ProcessTaskWorker final : public dravel_task::executor::TaskWorker {
public:
    ProcessTaskWorker(std::map<std::string, std::string> affinity, service::handle::ServiceHandle handle,
                      std::shared_ptr<Pending> pending, dravel_async::CancellationToken token)
        : affinity_(std::move(affinity)),
          handle_(std::move(handle)),
          pending_(std::move(pending)),
          token_(std::move(token)),
          last_activity_(Clock::now().time_since_epoch().count())
    {
    }
    ~ProcessTaskWorker() override { token_.cancel(); }

    std::string display() const override
    {
        return "[Process (" + dravel_task::executor::affinity_text(affinity_) + ")]";
    }
    bool matches(const task::TaskRequest& request) const override
    {
        return request.args && request.args->affinity() == affinity_;
    }
    bool is_busy() const override { return busy_.load(); }
    Clock::time_point last_activity() const override
    {
        return Clock::time_point(Clock::duration(last_activity_.load()));
    }
    bool is_alive() const override
    {
        std::lock_guard lock(pending_->mutex);
        return !pending_->dead;
    }

    Awaitable<Outcome> execute(SharedRequest request) override
    {
        auto turn = co_await dravel_async::lock(turn_);
        busy_ = true;
        struct Done {
            ProcessTaskWorker* self;
            ~Done()
            {
                self->last_activity_ = Clock::now().time_since_epoch().count();
                self->busy_ = false;
            }
        } done{this};

        auto ch = dravel_async::oneshot<Outcome>();
        {
            std::lock_guard lock(pending_->mutex);
            // A process that has ended answers nothing: fail at once rather
            // than wait for a reply that cannot come.
            if (pending_->dead) co_return tl::unexpected(task::crashed_error());
            pending_->replies.insert_or_assign(request->id, std::move(ch.first));
        }
        TaskWorkerMainMessage message;
        message.value = request;
        auto sent = co_await handle_.send(service::services::task_worker::write_main_message(message));
        if (!sent) {
            std::lock_guard lock(pending_->mutex);
            pending_->replies.erase(request->id);
            co_return tl::unexpected(task::other_error(sent.error().display()));
        }
        auto reply = co_await dravel_async::recv(ch.second);
        if (!reply) co_return tl::unexpected(task::other_error("Failed to receive task result: channel closed"));
        co_return std::move(*reply);
    }

    Awaitable<dravel_error::Result<void>> cancel(TaskRequestId id) override
    {
        TaskWorkerMainMessage message;
        message.value = TaskWorkerMainMessage::CancelTask{id};
        co_return co_await handle_.send(service::services::task_worker::write_main_message(message));
    }

private:
    std::map<std::string, std::string> affinity_;
    service::handle::ServiceHandle handle_;
    std::shared_ptr<Pending> pending_;
    dravel_async::CancellationToken token_;
    dravel_async::Mutex turn_;
    std::atomic<bool> busy_{false};
    std::atomic<Clock::rep> last_activity_;
};

} // namespace

ProcessTaskWorkerSpawner::ProcessTaskWorkerSpawner(ipc::IpcManager ipc, UpdateSender updates)
    : ipc_(std::move(ipc)), updates_(std::move(updates))
{
}

Awaitable<dravel_error::Result<SharedWorker>> ProcessTaskWorkerSpawner::spawn(const task::TaskRequest& request)
{
    const auto* entry = task::task_table().find(request.kind);
    if (!entry) co_return dravel_error::fail("Task not found for kind: " + request.kind);
    if (!entry->process_worker && entry->second_flag) co_return dravel_error::fail("not yet implemented");
    std::map<std::string, std::string> affinity;
    if (request.args) affinity = request.args->affinity();
    const std::string display = "[Process (" + dravel_task::executor::affinity_text(affinity) + ")]";
    DRAVEL_INFO(kTarget, "Spawning process task worker: {}", display);

    service::handle::SpawnOptions options;
    options.name = "task_worker";
    options.args = dravel_json::Value::empty_object();
    options.program = program;
    auto handle = co_await service::handle::ServiceHandle::spawn(std::move(options), ipc_);
    if (!handle) co_return dravel_error::fail(handle.error());
    auto incoming = handle->take_receiver();
    if (!incoming) co_return dravel_error::fail(incoming.error());

    auto pending = std::make_shared<Pending>();
    dravel_async::CancellationToken token;
    auto executor = co_await boost::asio::this_coro::executor;
    dravel_async::spawn_detached(executor,
                                 run_process_task_worker(token, std::move(*incoming), pending, updates_, display));
    SharedWorker worker = std::make_shared<ProcessTaskWorker>(std::move(affinity), std::move(*handle), pending, token);
    co_return worker;
}

std::shared_ptr<dravel_task::executor::ScopedWorker> process_executor(boost::asio::any_io_executor executor,
                                                                      ipc::IpcManager ipc, UpdateSender updates)
{
    auto spawner = std::make_shared<ProcessTaskWorkerSpawner>(std::move(ipc), std::move(updates));
    return dravel_task::executor::ScopedWorker::create(
        executor, std::move(spawner), [](std::string_view kind) { return task::task_table().find(kind) != nullptr; });
}

} // namespace dravel::tasks::executor
