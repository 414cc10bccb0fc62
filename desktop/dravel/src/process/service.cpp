#include "process/service.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_analytics/analytics.hpp>
#include <dravel_async/runtime.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_ipc/client.hpp>
#include <dravel_log/log.hpp>

#include "service/types.hpp"

namespace dravel::process::service {

using dravel_async::Awaitable;
using dravel_error::Result;

namespace {

constexpr const char* kTarget = "dravel::process::service";

Awaitable<void> sleep_for(std::chrono::milliseconds d)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Runs the dispatcher once, reports its failure, and leaves the writer of
// the IPC client a moment to send what the service queued last.
Awaitable<bool> run_service(std::string name, ipc::IpcPort port, dravel_async::BlockingPool* pool)
{
    auto result = co_await dispatch(std::move(port), name, pool);
    if (!result) {
        DRAVEL_ERROR(kTarget, "Service '{}' failed with error: {}", name, result.error().detailed());
        dravel_error_reporting::capture_error(result.error());
        dravel_analytics::track({"service.failed", {{"service_name", name}, {"error", result.error().display()}}});
    }
    DRAVEL_DEBUG(kTarget, "-> Waiting a bit to allow service outgoing messages to be delivered...");
    co_await sleep_for(result ? std::chrono::milliseconds(300) : std::chrono::milliseconds(1500));
    co_return bool(result);
}

} // namespace

Awaitable<Result<void>> dispatch(ipc::IpcPort port, std::string service, dravel_async::BlockingPool* blocking_pool)
{
    const ipc::ChannelId id = port.channel_id;
    auto connected = co_await ipc::IpcClient::connect(std::move(port), std::chrono::milliseconds(1000));
    if (!connected) co_return dravel_error::fail(connected.error());
    auto client = std::make_shared<ipc::IpcClient>(std::move(*connected));
    auto registered = co_await client->send(ipc::ClientFrame::make_register(id));
    if (!registered) co_return dravel_error::fail(registered.error());

    auto first = co_await client->receive();
    if (!first) co_return dravel_error::fail("Failed to receive arguments");
    if (first->kind != ipc::MainFrame::Kind::Args) co_return dravel_error::fail("Expected arguments message");

    // Matched only once the arguments are in, so that a wrong name still
    // connects, registers and takes its arguments first.
    const auto* entry = dravel::service::types::service_table().find(service);
    if (!entry) co_return dravel_error::fail("Unknown service: " + service);

    dravel::service::types::ServiceStart start;
    start.name = std::move(service);
    start.args = std::move(first->content);
    start.client = client;
    start.blocking_pool = blocking_pool;
    co_return co_await entry->run(std::move(start));
}

bool run(const std::string& service, const std::string& ipc, bool /*enable_gpu: the child reads nothing of it*/)
{
    // The platform this was first written for needed a thread message queue
    // on the main thread and COM on the runtime thread of "local_capture";
    // neither exists here, so the role starts straight with its runtime.
    dravel_async::Runtime::Options options;
    options.thread_name = "runtime";
    // One thread runs every service's tasks; "local_capture" gets one per core.
    options.worker_threads = service == "local_capture" ? 0 : 1;
    auto runtime = dravel_async::Runtime::start(options);
    if (!runtime) dravel_error::fatal("Failed to create runtime: " + runtime.error().display());

    auto port = ipc::IpcPort::parse(ipc);
    if (!port) dravel_error::fatal("Failed to create IPC port: " + port.error().display());

    auto pool = &(*runtime)->blocking_pool();
    auto outcome = (*runtime)->block_on(run_service(service, std::move(*port), pool));
    if (!outcome) dravel_error::fatal("Failed to join runtime thread: " + outcome.error().display());
    (*runtime)->shutdown();
    return *outcome;
}

} // namespace dravel::process::service
