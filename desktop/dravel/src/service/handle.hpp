#pragma once

// The main process's side of one service child process: it starts the
// program itself in the `service` role, sends it its arguments, carries
// messages both ways over the child's IPC channel, follows its readiness and
// its exit, and ends it in order. Messages cross this boundary as JSON value
// trees; each service's owner converts its own types.
//
//   auto h = co_await ServiceHandle::spawn({.name = "task_worker", .args = Value::empty_object()}, ipc);
//   auto rx = h->take_receiver();         // the child's messages, in arrival order
//   co_await h->send(message);            // waits while 128 messages are queued
//   // releasing the handle ends the child: Exit, then a kill after 3 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <dravel_async/asio.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_error/error.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_json/json.hpp>

namespace dravel::service::handle {

template <class T>
using Awaitable = dravel_async::Awaitable<T>;

struct ServiceStatus {
    enum class Kind : std::uint8_t { Starting, Ready, Exited };
    Kind kind = Kind::Starting;
    // Exited: the exit code was 0; the end followed a termination request.
    bool success = false;
    bool terminated = false;

    bool exited() const { return kind == Kind::Exited; }
    // An end nobody asked for and that was not a success.
    bool crashed() const { return exited() && !success && !terminated; }
    friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

struct SpawnOptions {
    std::string name;
    dravel_json::Value args;
    bool enable_gpu = false;
    // The program to start; empty: this executable.
    std::filesystem::path program;
    // How long the handle loop waits for the child to end once its channel
    // or its queues have gone, before it kills the child.
    std::chrono::milliseconds exit_wait{3000};
};

namespace detail {
struct Shared;
}

class ServiceHandle {
public:
    // Releasing a handle terminates its child this long after Exit.
    static constexpr std::chrono::seconds kReleaseTimeout{3};

    // Registers a channel, starts the child and queues its Args. Completes
    // once Args is queued: it does not wait for the child to connect.
    static Awaitable<dravel_error::Result<ServiceHandle>> spawn(SpawnOptions options, ipc::IpcManager ipc);

    ServiceHandle(ServiceHandle&&) noexcept;
    ServiceHandle& operator=(ServiceHandle&&) noexcept;
    // Starts a termination with kReleaseTimeout on a task of its own.
    ~ServiceHandle();

    // Queues a message for the child. Fails once the child has exited.
    Awaitable<dravel_error::Result<void>> send(dravel_json::Value message);
    // The child's messages; can be taken once, and not after the exit.
    dravel_error::Result<dravel_async::Receiver<dravel_json::Value>> take_receiver();
    ServiceStatus status() const;
    // Sends Exit and waits for the end, polling every 50 ms; after the
    // time-out the handle loop kills the child.
    Awaitable<void> terminate(std::chrono::nanoseconds timeout);

    std::uint32_t pid() const;
    const std::string& name() const;
    ipc::ChannelId channel_id() const;
    // "service_handle: [name=N, pid=P"
    std::string prefix() const;

private:
    explicit ServiceHandle(std::shared_ptr<detail::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::Shared> shared_;
};

} // namespace dravel::service::handle
