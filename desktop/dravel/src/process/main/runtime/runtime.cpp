#include "process/main/runtime/runtime.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <dravel_error/fatal.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_log/log.hpp>

#include "util/link_text.hpp"
#include "util/paths.hpp"

namespace dravel::process::main::runtime {

namespace asio = boost::asio;
using dravel_error::Result;

namespace detail {

// What the main thread and the runtime thread share: the cancellation and
// whether the thread has finished.
struct Shared {
    std::mutex mutex;
    bool cancelled = false;
    asio::io_context* io = nullptr;
    std::atomic<bool> finished{false};

    void cancel()
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (io) io->stop();
    }
};

} // namespace detail

namespace {

constexpr const char* kTarget = "dravel::process::main::runtime";

// Stand-in for the external-command actor: takes every request of a second
// launch; opening projects and links arrives with the actor itself.
asio::awaitable<void> external_commands(dravel::ipc::ExternalReceiver receiver)
{
    for (;;) {
        auto event = co_await receiver.recv();
        switch (event.kind) {
        case dravel::ipc::ExternalEvent::Kind::Closed: co_return;
        case dravel::ipc::ExternalEvent::Kind::Lagged:
            DRAVEL_WARN(kTarget, "Missed {} external messages", event.missed);
            break;
        case dravel::ipc::ExternalEvent::Kind::Message:
            if (event.message->kind == dravel::ipc::IpcExternalMessage::Kind::RequestOpenProject) {
                DRAVEL_INFO(kTarget, "Received external message RequestOpenProject: {}", event.message->text);
            } else {
                DRAVEL_INFO(kTarget, "Received external message RequestOpenDeepLink: {}",
                            dravel::util::redact_link(event.message->text));
            }
            break;
        }
    }
}

void run_thread(std::shared_ptr<detail::Shared> shared, std::promise<Result<void>> init)
{
    asio::io_context io;
    auto work = asio::make_work_guard(io);

    auto ipc_dir = dravel::util::paths::ipc_dir();
    if (!ipc_dir) {
        init.set_value(dravel_error::fail(ipc_dir.error().context("unable to get ipc dir")));
        shared->finished = true;
        return;
    }
    auto address = dravel::ipc::main_socket_name(*ipc_dir);
    if (!address) {
        init.set_value(dravel_error::fail(address.error().context("unable to get ipc address")));
        shared->finished = true;
        return;
    }
    // Without its listener the instance could not take requests from later
    // launches, so a failure here keeps the runtime from starting at all.
    auto manager = dravel::ipc::IpcManager::start(io.get_executor(), *address);
    if (!manager) {
        init.set_value(dravel_error::fail(manager.error().context("unable to create IPC manager")));
        shared->finished = true;
        return;
    }
    asio::co_spawn(io, external_commands(manager->subscribe_external()), asio::detached);

    {
        std::lock_guard lock(shared->mutex);
        shared->io = &io;
        if (shared->cancelled) io.stop();
    }
    init.set_value(Result<void>{});
    io.run();
    {
        std::lock_guard lock(shared->mutex);
        shared->io = nullptr;
    }
    shared->finished = true;
}

} // namespace

Runtime::Runtime(std::shared_ptr<detail::Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread))
{
}

Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;

Runtime::~Runtime()
{
    // A runtime that was never shut down is cancelled and left to finish.
    if (shared_) shared_->cancel();
    if (thread_.joinable()) thread_.detach();
}

Result<Runtime> Runtime::start(const MainRoleArgs&)
{
    auto shared = std::make_shared<detail::Shared>();
    std::promise<Result<void>> init;
    auto ready = init.get_future();
    std::thread thread;
    try {
        // std::function needs a copyable body; the promise travels in a shared box.
        auto box = std::make_shared<std::promise<Result<void>>>(std::move(init));
        thread = dravel_error::spawn_thread("main-runtime", [shared, box] { run_thread(shared, std::move(*box)); });
    } catch (const std::system_error& e) {
        return dravel_error::fail(e.what());
    }
    Result<void> result = dravel_error::fail("unable to receive initialization signal");
    try {
        result = ready.get();
    } catch (const std::future_error&) {
        // The thread ended before it said anything.
    }
    if (!result) {
        shared->cancel();
        thread.detach();
        return dravel_error::fail(result.error());
    }
    return Runtime(std::move(shared), std::move(thread));
}

void Runtime::shutdown(Runtime runtime)
{
    runtime.shared_->cancel();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5000) &&
           !runtime.shared_->finished.load()) {
        DRAVEL_INFO(kTarget, "Waiting for runtime to shutdown...");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (runtime.shared_->finished.load() && runtime.thread_.joinable()) runtime.thread_.join();
}

} // namespace dravel::process::main::runtime
