#include "service/services/task_worker.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include <dravel_json/errors.hpp>
#include <dravel_json/read.hpp>
#include <dravel_log/log.hpp>
#include <dravel_task/runner.hpp>

namespace dravel::service::services::task_worker {

using dravel_error::Result;
using dravel_json::ReadCx;
using dravel_json::Value;
namespace task = dravel_task::task;

namespace {

constexpr const char* kTarget = "dravel::service::services::task_worker";

const dravel_json::EnumDesc& main_desc()
{
    using dravel_json::VariantKind;
    static const dravel_json::EnumDesc d("TaskWorkerMainMessage", dravel_json::TagStyle::External, "",
                                         {{"TaskRequest", "TaskRequest", VariantKind::Wrap},
                                          {"CancelTask", "CancelTask", VariantKind::Wrap}});
    return d;
}

const dravel_json::EnumDesc& service_desc()
{
    using dravel_json::VariantKind;
    static const dravel_json::EnumDesc d("TaskWorkerServiceMessage", dravel_json::TagStyle::External, "",
                                         {{"TaskResult", "TaskResult", VariantKind::Struct},
                                          {"TaskUpdate", "TaskUpdate", VariantKind::Struct}});
    return d;
}

const dravel_json::RecordDesc& result_desc()
{
    using dravel_json::FieldKind;
    static const dravel_json::RecordDesc d("TaskWorkerServiceMessage::TaskResult",
                                           dravel_json::struct_variant_text("TaskWorkerServiceMessage", "TaskResult"),
                                           {{"request_id", FieldKind::Required}, {"result", FieldKind::Required}});
    return d;
}

const dravel_json::RecordDesc& update_desc()
{
    using dravel_json::FieldKind;
    static const dravel_json::RecordDesc d("TaskWorkerServiceMessage::TaskUpdate",
                                           dravel_json::struct_variant_text("TaskWorkerServiceMessage", "TaskUpdate"),
                                           {{"request_id", FieldKind::Required}, {"update", FieldKind::Required}});
    return d;
}

} // namespace

Value write_main_message(const TaskWorkerMainMessage& message)
{
    Value v = Value::object({});
    if (const auto* request = std::get_if<task::SharedRequest>(&message.value)) {
        v.set("TaskRequest", task::request_to_value(**request));
    } else {
        v.set("CancelTask", Value::u64(std::get<TaskWorkerMainMessage::CancelTask>(message.value).id));
    }
    return v;
}

Result<TaskWorkerMainMessage> read_main_message(const Value& value)
{
    // Payloads inside messages read as buffered content.
    ReadCx cx(dravel_json::Road::Buffered);
    TaskWorkerMainMessage out;
    auto variant = [&](std::size_t i, const Value* payload) -> bool {
        if (!payload) return cx.fail(value, dravel_json::invalid_type("unit variant", "newtype variant"));
        if (i == 0) {
            task::SharedRequest request;
            if (!task::read_request(*payload, cx, request)) return false;
            out.value = std::move(request);
            return true;
        }
        TaskWorkerMainMessage::CancelTask cancel;
        if (!dravel_json::read_json(*payload, cx, cancel.id)) return false;
        out.value = cancel;
        return true;
    };
    if (!dravel_json::read_external(value, cx, main_desc(), variant)) return dravel_error::fail(cx.message());
    return out;
}

Result<Value> write_task_worker_service_message(const TaskWorkerServiceMessage& message)
{
    Value inner = Value::object({});
    Value v = Value::object({});
    if (const auto* r = std::get_if<TaskWorkerServiceMessage::TaskResult>(&message.value)) {
        inner.set("request_id", Value::u64(r->request_id));
        inner.set("result", task::outcome_to_value(r->result));
        v.set("TaskResult", std::move(inner));
    } else {
        const auto& u = std::get<TaskWorkerServiceMessage::TaskUpdate>(message.value);
        inner.set("request_id", Value::u64(u.request_id));
        inner.set("update", u.update ? task::tagged_value(*u.update) : Value::object({}));
        v.set("TaskUpdate", std::move(inner));
    }
    return v;
}

Result<TaskWorkerServiceMessage> read_task_worker_service_message(const Value& value)
{
    ReadCx cx(dravel_json::Road::Buffered);
    TaskWorkerServiceMessage out;
    auto variant = [&](std::size_t i, const Value* payload) -> bool {
        if (!payload) return cx.fail(value, dravel_json::invalid_type("unit variant", "struct variant"));
        bool seen[2] = {};
        if (i == 0) {
            TaskWorkerServiceMessage::TaskResult r;
            auto field = [&](std::size_t f, const Value& v) -> bool {
                if (f == 0) return dravel_json::read_json(v, cx, r.request_id);
                return task::read_outcome(v, cx, r.result);
            };
            if (!dravel_json::read_record(dravel_json::Content{payload}, cx, result_desc(), seen, field)) return false;
            out.value = std::move(r);
            return true;
        }
        TaskWorkerServiceMessage::TaskUpdate u;
        auto field = [&](std::size_t f, const Value& v) -> bool {
            if (f == 0) return dravel_json::read_json(v, cx, u.request_id);
            return task::registry::updates().read(v, cx, u.update);
        };
        if (!dravel_json::read_record(dravel_json::Content{payload}, cx, update_desc(), seen, field)) return false;
        out.value = std::move(u);
        return true;
    };
    if (!dravel_json::read_external(value, cx, service_desc(), variant)) return dravel_error::fail(cx.message());
    return out;
}

Result<TaskWorkerArgs> TaskWorkerService::read_args(const Value& value)
{
    auto ok = types::read_empty_args(value, "TaskWorkerArgs");
    if (!ok) return dravel_error::fail(ok.error());
    return TaskWorkerArgs{};
}

namespace {

struct Outgoing {
    TaskRequestId id = 0;
    task::Outcome outcome;
};
struct UpdateOut {
    TaskRequestId id = 0;
    task::SharedUpdate update;
};

// The request that runs now, as far as cancellations are concerned.
struct Current {
    std::mutex mutex;
    std::optional<std::pair<TaskRequestId, dravel_async::CancellationToken>> pair;
};

class RequestContext final : public task::TaskContext {
public:
    RequestContext(dravel_async::CancellationToken token, dravel_async::Sender<UpdateOut> updates,
                   dravel_async::BlockingPool& pool, TaskRequestId id)
        : token_(std::move(token)), updates_(std::move(updates)), pool_(&pool), id_(id)
    {
    }
    dravel_async::CancellationToken cancellation() const override { return token_; }
    task::Awaitable<Result<void>> send_update(task::SharedUpdate update) override
    {
        UpdateOut u;
        u.id = id_;
        u.update = std::move(update);
        auto tx = updates_;
        auto sent = co_await dravel_async::send(tx, std::move(u));
        if (!sent) co_return dravel_error::fail("channel closed");
        co_return Result<void>{};
    }
    Result<void> send_update_blocking(task::SharedUpdate update) override
    {
        UpdateOut u;
        u.id = id_;
        u.update = std::move(update);
        if (!updates_.send_blocking(std::move(u))) return dravel_error::fail("channel closed");
        return {};
    }
    dravel_async::BlockingPool& blocking_pool() override { return *pool_; }
    TaskRequestId request_id() const override { return id_; }

private:
    dravel_async::CancellationToken token_;
    dravel_async::Sender<UpdateOut> updates_;
    dravel_async::BlockingPool* pool_;
    TaskRequestId id_;
};

// Waits for one run and queues its outcome; a run that ended by a fatal
// fault is reported as Crashed, and the service goes on.
task::Awaitable<void> watch_task(dravel_async::JoinHandle<task::Outcome> run, task::SharedRequest request,
                                 dravel_async::Sender<Outgoing> results, std::shared_ptr<Current> current)
{
    auto ended = co_await dravel_async::join(std::move(run));
    Outgoing out;
    out.id = request->id;
    if (!ended) {
        DRAVEL_ERROR(kTarget, "Task '{}' panicked: {}", request->id, ended.error().display());
        out.outcome = tl::unexpected(task::crashed_error());
    } else {
        out.outcome = std::move(*ended);
    }
    auto sent = co_await dravel_async::send(results, std::move(out));
    if (!sent) DRAVEL_ERROR(kTarget, "Failed to send task result: SendError {{ .. }}");
    // The next request may already have taken its place.
    std::lock_guard lock(current->mutex);
    if (current->pair && current->pair->first == request->id) current->pair.reset();
}

} // namespace

types::Awaitable<Result<void>> TaskWorkerService::run(types::HandlerContext<TaskWorkerService> cx)
{
    auto executor = co_await boost::asio::this_coro::executor;
    auto results_ch = dravel_async::mailbox<Outgoing>(1);
    auto updates_ch = dravel_async::mailbox<UpdateOut>(16);
    auto results_tx = std::move(results_ch.first);
    auto results_rx = std::move(results_ch.second);
    auto updates_tx = std::move(updates_ch.first);
    auto updates_rx = std::move(updates_ch.second);
    auto current = std::make_shared<Current>();
    auto token = cx.token;

    for (;;) {
        auto next = co_await dravel_async::select(token, results_rx, updates_rx, cx.receiver);
        switch (next.index()) {
        case 0:
            DRAVEL_DEBUG(kTarget, "Task worker service received shutdown request, terminating");
            co_return Result<void>{};
        case 1: {
            auto r = std::get<1>(std::move(next));
            if (!r) {
                DRAVEL_DEBUG(kTarget, "Task worker service received result channel close, terminating");
                co_return Result<void>{};
            }
            TaskWorkerServiceMessage m;
            m.value = TaskWorkerServiceMessage::TaskResult{r->id, std::move(r->outcome)};
            auto sent = co_await cx.sender.send(std::move(m));
            if (!sent) co_return dravel_error::fail(sent.error());
            break;
        }
        case 2: {
            auto u = std::get<2>(std::move(next));
            if (!u) {
                DRAVEL_DEBUG(kTarget, "Task worker service received update channel close, terminating");
                co_return Result<void>{};
            }
            TaskWorkerServiceMessage m;
            m.value = TaskWorkerServiceMessage::TaskUpdate{u->id, std::move(u->update)};
            auto sent = co_await cx.sender.send(std::move(m));
            if (!sent) co_return dravel_error::fail(sent.error());
            break;
        }
        default: {
            auto message = std::get<3>(std::move(next));
            if (!message) {
                DRAVEL_DEBUG(kTarget, "Task worker service received main channel close, terminating");
                co_return Result<void>{};
            }
            if (auto* cancel = std::get_if<TaskWorkerMainMessage::CancelTask>(&message->value)) {
                std::lock_guard lock(current->mutex);
                if (current->pair && current->pair->first == cancel->id) {
                    current->pair->second.cancel();
                } else {
                    DRAVEL_WARN(kTarget, "Received task cancellation for unknown request ID: {}", cancel->id);
                }
                break;
            }
            auto request = std::get<task::SharedRequest>(std::move(message->value));
            DRAVEL_INFO(kTarget, "Received task request: {}", request->display());
            const auto* entry = task::task_table().find(request->kind);
            if (!entry) co_return dravel_error::fail("Failed to find task for kind: " + request->kind);
            dravel_async::CancellationToken run_token;
            {
                std::lock_guard lock(current->mutex);
                current->pair = std::make_pair(request->id, run_token);
            }
            auto context = std::make_shared<RequestContext>(run_token, updates_tx, *cx.blocking_pool, request->id);
            auto run = dravel_async::spawn(executor, entry->run(context, request));
            dravel_async::spawn_detached(executor, watch_task(std::move(run), request, results_tx, current));
            break;
        }
        }
    }
}

namespace {
const types::ServiceRegistration<TaskWorkerService> registration;
}

} // namespace dravel::service::services::task_worker
