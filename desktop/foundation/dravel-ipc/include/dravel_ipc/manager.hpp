#pragma once

// The main instance's side of IPC. Included by the runtime and the service
// handles only: it brings in Boost.Asio's awaitable.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <dravel_error/error.hpp>
#include <dravel_ipc/address.hpp>
#include <dravel_ipc/envelope.hpp>

namespace dravel::ipc {

namespace detail {
struct ManagerState;
struct ChannelEnds;
struct ExternalSubscriber;
} // namespace detail

// One registered service channel, owned by its service handle. Dropping it
// ends the connection's writer and makes further frames from the child fail.
class IpcChannel {
public:
    IpcChannel(IpcChannel&&) noexcept;
    IpcChannel& operator=(IpcChannel&&) noexcept;
    ~IpcChannel();

    ChannelId id() const { return id_; }

    // Queues a frame for the child, waiting while 32 are queued. Fails with
    // "Failed to send IPC message: channel closed" once the connection is gone.
    boost::asio::awaitable<dravel_error::Result<void>> send(MainFrame frame) const;
    // The child's next frame (its first Register excluded), in arrival order.
    boost::asio::awaitable<std::optional<ClientFrame>> receive() const;

    // Names the process that may take this channel: a Register from any
    // other process is refused. -1 (the default): any process of this user;
    // 0: a process about to be named, whose Register waits up to 2 s for it.
    void expect_peer(std::int32_t pid) const;
    // Ends a waiting and every later receive with nothing; the child's
    // further frames are dropped.
    void interrupt() const;

private:
    friend struct detail::ManagerState;
    IpcChannel(ChannelId id, std::shared_ptr<detail::ChannelEnds> ends) : id_(id), ends_(std::move(ends)) {}
    ChannelId id_ = 0;
    std::shared_ptr<detail::ChannelEnds> ends_;
};

// What a subscriber of external messages receives next.
struct ExternalEvent {
    enum class Kind : std::uint8_t { Message, Lagged, Closed };
    Kind kind = Kind::Closed;
    std::shared_ptr<const IpcExternalMessage> message;  // Message
    std::uint64_t missed = 0;                           // Lagged: how many were lost
};

// A receiving end of the external broadcast (capacity 32 per subscriber;
// one that falls further behind loses the oldest messages and is told).
class ExternalReceiver {
public:
    ExternalReceiver(ExternalReceiver&&) noexcept;
    ExternalReceiver& operator=(ExternalReceiver&&) noexcept;
    ~ExternalReceiver();

    boost::asio::awaitable<ExternalEvent> recv();

private:
    friend class IpcManager;
    explicit ExternalReceiver(std::shared_ptr<detail::ExternalSubscriber> sub) : sub_(std::move(sub)) {}
    std::shared_ptr<detail::ExternalSubscriber> sub_;
};

// Listens on the main endpoint; cheap to copy, copies share one state. Its
// tasks run on the executor given to `start` for the life of that executor.
class IpcManager {
public:
    static dravel_error::Result<IpcManager> start(boost::asio::any_io_executor executor, IpcAddress address);

    // A new channel with the next id (1, 2, ...), to be passed to the child
    // in its IpcPort before the child is started.
    dravel_error::Result<IpcChannel> register_channel() const;

    // Receives every external message broadcast after this call.
    ExternalReceiver subscribe_external() const;

    const IpcAddress& address() const { return address_; }

    // Sets the next channel id (tests of the wrap-around).
    void set_next_channel_id_for_test(ChannelId id) const;

private:
    IpcManager(IpcAddress address, std::shared_ptr<detail::ManagerState> state)
        : address_(std::move(address)), state_(std::move(state))
    {
    }
    IpcAddress address_;
    std::shared_ptr<detail::ManagerState> state_;
};

} // namespace dravel::ipc
