#pragma once

// The connecting side of IPC: service processes and a second launch. Brings
// in Boost.Asio's awaitable.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <dravel_error/error.hpp>
#include <dravel_ipc/address.hpp>
#include <dravel_ipc/envelope.hpp>

namespace dravel::ipc {

namespace detail {
struct ClientCore;
struct ClientSender;
} // namespace detail

// A copy of a client's sending end for inner tasks that must never wait.
class ServiceChannel {
public:
    // true: queued; false: the queue is full and the frame was dropped;
    // error "Service IPC channel closed" once the writer has ended.
    dravel_error::Result<bool> send(ClientFrame frame) const;

private:
    friend class IpcClient;
    explicit ServiceChannel(std::shared_ptr<detail::ClientSender> sender) : sender_(std::move(sender)) {}
    std::shared_ptr<detail::ClientSender> sender_;
};

class IpcClient {
public:
    using TerminationTimeout = std::optional<std::chrono::milliseconds>;

    // Connects and starts a reader and a writer on the calling coroutine's
    // executor. The caller's first frame must be Register.
    static boost::asio::awaitable<dravel_error::Result<IpcClient>> connect(IpcPort port, TerminationTimeout timeout);
    // Connects a client that only writes (a second launch).
    static boost::asio::awaitable<dravel_error::Result<IpcClient>> connect_sender(IpcPort port,
                                                                                  TerminationTimeout timeout);

    IpcClient(IpcClient&&) noexcept;
    IpcClient& operator=(IpcClient&&) noexcept;
    // Raises the stop signal: the writer ends at once without a termination
    // timeout, or keeps writing for at most that long.
    ~IpcClient();

    // Queues a frame, waiting while 4,096 are queued; "channel closed" once
    // the writer has ended.
    boost::asio::awaitable<dravel_error::Result<void>> send(ClientFrame frame) const;
    ServiceChannel service_channel() const;
    // The next frame from the main side; nullopt at the end (reading clients only).
    boost::asio::awaitable<std::optional<MainFrame>> receive() const;

private:
    explicit IpcClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
    void stop();
    std::shared_ptr<detail::ClientCore> core_;
};

} // namespace dravel::ipc
