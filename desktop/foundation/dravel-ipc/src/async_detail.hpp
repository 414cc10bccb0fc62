#pragma once

// Asio plumbing shared by the manager and the client: bounded queues with an
// end marker, one-shot signals, and frame reads and writes on a socket.

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <dravel_error/error.hpp>

#include "dravel_ipc/envelope.hpp"
#include "dravel_ipc/frame.hpp"

namespace dravel::ipc::detail {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using boost::system::error_code;
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A bounded multi-producer queue. The end of the queue is an empty item that
// the last sending end pushes when it goes, so everything sent before it is
// still delivered. The receiving end closes the queue when it goes, which
// fails every later send.
template <class T>
struct QueueCore {
    using Channel = asio::experimental::concurrent_channel<void(error_code, std::optional<T>)>;
    QueueCore(asio::any_io_executor ex, std::size_t capacity) : channel(std::move(ex), capacity) {}
    Channel channel;
};

template <class T>
class QueueSender {
public:
    QueueSender() = default;
    explicit QueueSender(std::shared_ptr<QueueCore<T>> core)
        : core_(core), token_(std::make_shared<Token>(std::move(core)))
    {
    }

    // Waits for room; false when the receiving end is gone.
    asio::awaitable<bool> send(T item) const
    {
        auto sent = co_await core_->channel.async_send(error_code{}, std::optional<T>(std::move(item)), kAwait);
        co_return !std::get<0>(sent);
    }
    // Never waits: an empty result when full, an error when closed.
    enum class TrySend { Queued, Full, Closed };
    TrySend try_send(T item) const
    {
        if (!core_->channel.is_open()) return TrySend::Closed;
        if (core_->channel.try_send(error_code{}, std::optional<T>(std::move(item)))) return TrySend::Queued;
        return core_->channel.is_open() ? TrySend::Full : TrySend::Closed;
    }
    bool is_open() const { return core_ && core_->channel.is_open(); }

private:
    // Made in place and never copied: its end is the queue's end.
    struct Token {
        explicit Token(std::shared_ptr<QueueCore<T>> c) : core(std::move(c)) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        std::shared_ptr<QueueCore<T>> core;
        ~Token()
        {
            if (!core) return;
            auto keep = core;
            core->channel.async_send(error_code{}, std::optional<T>{}, [keep](error_code) {});
        }
    };
    std::shared_ptr<QueueCore<T>> core_;
    std::shared_ptr<Token> token_;
};

template <class T>
class QueueReceiver {
public:
    QueueReceiver() = default;
    explicit QueueReceiver(std::shared_ptr<QueueCore<T>> core) : core_(std::move(core)) {}
    QueueReceiver(QueueReceiver&& o) noexcept : core_(std::move(o.core_)) {}
    QueueReceiver& operator=(QueueReceiver&& o) noexcept
    {
        close();
        core_ = std::move(o.core_);
        return *this;
    }
    ~QueueReceiver() { close(); }

    // The next item; nullopt at the end of the queue.
    asio::awaitable<std::optional<T>> receive() const
    {
        auto got = co_await core_->channel.async_receive(kAwait);
        if (std::get<0>(got)) co_return std::nullopt;
        co_return std::move(std::get<1>(got));
    }
    explicit operator bool() const { return core_ != nullptr; }

private:
    void close()
    {
        if (!core_) return;
        core_->channel.close();
        core_->channel.cancel();
        core_.reset();
    }
    std::shared_ptr<QueueCore<T>> core_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(asio::any_io_executor ex, std::size_t capacity)
{
    auto core = std::make_shared<QueueCore<T>>(std::move(ex), capacity);
    return {QueueSender<T>(core), QueueReceiver<T>(core)};
}

// A flag that, once raised, wakes every waiter; raising twice is harmless.
class Signal {
public:
    explicit Signal(asio::any_io_executor ex) : channel_(std::move(ex), 0) {}
    void raise()
    {
        if (raised_.exchange(true)) return;
        channel_.close();
        channel_.cancel();
    }
    bool raised() const { return raised_.load(); }
    asio::awaitable<void> wait()
    {
        if (raised()) co_return;
        auto woken = co_await channel_.async_receive(kAwait);
        (void)woken;
    }

private:
    asio::experimental::concurrent_channel<void(error_code)> channel_;
    std::atomic<bool> raised_{false};
};

std::string io_error_text(const error_code& ec);

// Reads one frame body; the size checks speak for `side`.
asio::awaitable<dravel_error::Result<std::string>> read_frame_body(Socket& socket, ReadingSide side);
// Writes one frame (header and body in one buffer).
asio::awaitable<dravel_error::Result<void>> write_frame_body(Socket& socket, std::string_view body);

asio::awaitable<dravel_error::Result<ClientFrame>> read_ipc_frame_main(Socket& socket);
asio::awaitable<dravel_error::Result<MainFrame>> read_ipc_frame_client(Socket& socket);
asio::awaitable<dravel_error::Result<void>> write_ipc_frame(Socket& socket, const MainFrame& frame);
asio::awaitable<dravel_error::Result<void>> write_ipc_frame(Socket& socket, const ClientFrame& frame);

} // namespace dravel::ipc::detail
