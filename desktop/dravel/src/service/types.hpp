#pragma once

// Inside a service process: the typed channels a handler talks through, the
// handler's context, and the table of services this program can run.
//
// A service is a type:
//   struct TaskWorkerService {
//       static constexpr std::string_view name = "task_worker";
//       using Args = TaskWorkerArgs;                 // read by read_args
//       using Main = TaskWorkerMainMessage;          // read by read_main
//       using Out = TaskWorkerServiceMessage;        // written by write_out
//       static dravel_error::Result<Args> read_args(const dravel_json::Value&);
//       static dravel_error::Result<Main> read_main(const dravel_json::Value&);
//       static dravel_error::Result<dravel_json::Value> write_out(const Out&);
//       static Awaitable<dravel_error::Result<void>> run(HandlerContext<TaskWorkerService> cx);
//   };
//   const ServiceRegistration<TaskWorkerService> registration;   // in its .cpp

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/this_coro.hpp>

#include <dravel_async/asio.hpp>
#include <dravel_async/blocking_pool.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_error/error.hpp>
#include <dravel_ipc/client.hpp>
#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

namespace dravel::service::types {

template <class T>
using Awaitable = dravel_async::Awaitable<T>;

// Arguments of a service without fields: any object (members ignored) or an
// empty array; anything else is refused naming "struct <type_name>".
dravel_error::Result<void> read_empty_args(const dravel_json::Value& value, std::string_view type_name);

// Sends the handler's messages to the main process as Payload frames.
template <class Service>
class ServiceSender {
public:
    ServiceSender() = default;
    explicit ServiceSender(std::shared_ptr<ipc::IpcClient> client) : client_(std::move(client)) {}

    // Queued on the IPC client (waiting for room), or the writer's error.
    Awaitable<dravel_error::Result<void>> send(typename Service::Out message) const
    {
        auto value = Service::write_out(message);
        if (!value) co_return dravel_error::fail(value.error());
        co_return co_await client_->send(ipc::ClientFrame::make_payload(std::move(*value)));
    }

private:
    std::shared_ptr<ipc::IpcClient> client_;
};

// What the dispatcher gives a handler.
template <class Service>
struct HandlerContext {
    typename Service::Args args;
    std::shared_ptr<ipc::IpcClient> client;
    ServiceSender<Service> sender;
    // The main process's messages, in arrival order; ends after Exit or when
    // the connection closes.
    dravel_async::Receiver<typename Service::Main> receiver;
    // Cancelled when the main process sends Exit.
    dravel_async::CancellationToken token;
    // For work that blocks: the service runtime's own pool.
    dravel_async::BlockingPool* blocking_pool = nullptr;
};

// What every service starts from: the connected client and the arguments.
struct ServiceStart {
    std::string name;
    dravel_json::Value args;
    std::shared_ptr<ipc::IpcClient> client;
    dravel_async::BlockingPool* blocking_pool = nullptr;
};

using ServiceRun = Awaitable<dravel_error::Result<void>> (*)(ServiceStart start);

struct ServiceEntry {
    std::string_view name;
    ServiceRun run = nullptr;
    ServiceEntry* next = nullptr;
};

class ServiceTable {
public:
    void add(ServiceEntry* entry);
    // Exact, case-sensitive; nullptr when absent.
    const ServiceEntry* find(std::string_view name) const;
};

ServiceTable& service_table();

namespace detail {

constexpr const char* kLoopTarget = "dravel::process::service";

// The service-side message loop: Payload frames become the handler's typed
// messages, Exit cancels its token.
template <class Service>
Awaitable<void> run_message_loop(std::shared_ptr<ipc::IpcClient> client,
                                 dravel_async::Sender<typename Service::Main> handler,
                                 dravel_async::CancellationToken token)
{
    for (;;) {
        auto frame = co_await client->receive();
        if (!frame) {
            DRAVEL_ERROR(kLoopTarget, "Incoming IPC channel closed");
            co_return;
        }
        if (frame->kind == ipc::MainFrame::Kind::Args) {
            DRAVEL_WARN(kLoopTarget, "Unexpected message: Args");
            continue;
        }
        if (frame->kind == ipc::MainFrame::Kind::Exit) {
            DRAVEL_DEBUG(kLoopTarget, "Received exit message, sending termination signal to handler...");
            token.cancel();
            co_return;
        }
        auto message = Service::read_main(frame->content);
        if (!message) {
            DRAVEL_ERROR(kLoopTarget, "Failed to deserialize incoming message: {}", message.error().display());
            continue;
        }
        auto sent = co_await dravel_async::send(handler, std::move(*message));
        if (!sent) {
            DRAVEL_ERROR(kLoopTarget, "Failed to forward incoming message: channel closed");
            co_return;
        }
    }
}

// Reads the arguments, starts the message loop, says Ready and runs the
// handler to its end.
template <class Service>
Awaitable<dravel_error::Result<void>> run_handler(ServiceStart start)
{
    DRAVEL_DEBUG(kLoopTarget, "Running service handler for {} with args: {}", start.name,
                 dravel_json::write(start.args));
    auto args = Service::read_args(start.args);
    if (!args) co_return dravel_error::fail(args.error());
    dravel_async::CancellationToken token;
    auto channel = dravel_async::mailbox<typename Service::Main>(32);
    auto executor = co_await boost::asio::this_coro::executor;
    dravel_async::spawn_detached(executor, run_message_loop<Service>(start.client, std::move(channel.first), token));
    auto ready = co_await start.client->send(ipc::ClientFrame::ready());
    if (!ready) co_return dravel_error::fail(ready.error());
    HandlerContext<Service> cx;
    cx.args = std::move(*args);
    cx.client = start.client;
    cx.sender = ServiceSender<Service>(start.client);
    cx.receiver = std::move(channel.second);
    cx.token = token;
    cx.blocking_pool = start.blocking_pool;
    co_return co_await Service::run(std::move(cx));
}

} // namespace detail

template <class Service>
struct ServiceRegistration {
    ServiceRegistration()
    {
        static ServiceEntry entry{Service::name, &detail::run_handler<Service>};
        service_table().add(&entry);
    }
};

} // namespace dravel::service::types
