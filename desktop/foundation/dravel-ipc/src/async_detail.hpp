#pragma once

// Asio plumbing shared by the manager and the client: bounded queues with an
// end marker, one-shot signals and the wake-ups they give, a buffered frame
// reader and batched frame writes on a socket.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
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

// An operation leaves its cancellation handler in the slot it was bound to
// after it completes; the handler refers to the operation's socket or
// queue, which may be gone by the next emit.
inline void done_with(asio::cancellation_slot slot)
{
    if (slot.is_connected()) slot.clear();
}

// What a wait cut short by a cancellation completes with.
inline bool is_interruption(const error_code& ec)
{
    return ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled;
}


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
        // With room in the queue the sender goes on without suspending; the
        // item is only taken when the try succeeds.
        std::optional<T> boxed(std::move(item));
        if (core_->channel.try_send(error_code{}, std::move(boxed))) co_return true;
        item = std::move(*boxed);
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
    // The next item, the end of the queue (no item), or a wake-up through
    // `slot` (interrupted, no item).
    struct Received {
        std::optional<T> item;
        bool interrupted = false;
    };
    asio::awaitable<Received> receive(asio::cancellation_slot slot) const
    {
        if (auto now = try_receive()) co_return std::move(*now);
        auto got = co_await core_->channel.async_receive(asio::bind_cancellation_slot(slot, kAwait));
        done_with(slot);
        if (const error_code ec = std::get<0>(got)) co_return Received{std::nullopt, is_interruption(ec)};
        co_return Received{std::move(std::get<1>(got)), false};
    }
    // What is queued now (an item or the end), without waiting; nothing
    // when the queue is empty.
    std::optional<Received> try_receive() const
    {
        std::optional<Received> now;
        core_->channel.try_receive([&now](error_code ec, std::optional<T> item) {
            now = ec ? Received{std::nullopt, is_interruption(ec)} : Received{std::move(item), false};
        });
        return now;
    }
    explicit operator bool() const { return core_ != nullptr; }
    // Closes the queue where it stands: a waiting receive ends with nothing.
    void interrupt() const
    {
        if (!core_) return;
        core_->channel.close();
        core_->channel.cancel();
    }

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

// A flag that, once raised, wakes every task watching it; raising twice is
// harmless. It may be raised from any thread.
class Signal {
public:
    void raise()
    {
        if (raised_.exchange(true)) return;
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard lock(mutex_);
            wakers.swap(wakers_);
        }
        for (auto& wake : wakers) wake();
    }
    bool raised() const { return raised_.load(); }
    // Calls `wake` once when the signal is raised, at once when it already is.
    void on_raise(std::function<void()> wake)
    {
        {
            std::lock_guard lock(mutex_);
            if (!raised_.load()) {
                wakers_.push_back(std::move(wake));
                return;
            }
        }
        wake();
    }

private:
    std::atomic<bool> raised_{false};
    std::mutex mutex_;
    std::vector<std::function<void()>> wakers_;
};

// Wakes a task out of the operation it waits on when one of the watched
// signals is raised. A task looks at its signals before each wait and binds
// slot() to the wait itself, so the frame path costs no extra task per
// message (racing each wait against the signals in parallel groups cost
// several handler hops per frame). The cancellation is emitted on the task's
// own executor, where its operations run; a late one only wakes the task for
// another look at its signals. Once the task is gone (with its Interrupt) a
// raised signal reaches nothing.
class Interrupt {
public:
    explicit Interrupt(asio::any_io_executor ex)
        : ex_(std::move(ex)), signal_(std::make_shared<asio::cancellation_signal>())
    {
    }
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    void watch(Signal& signal)
    {
        signal.on_raise([ex = ex_, weak = std::weak_ptr<asio::cancellation_signal>(signal_)] {
            if (weak.expired()) return;
            asio::post(ex, [weak] {
                if (auto sig = weak.lock()) sig->emit(asio::cancellation_type::terminal);
            });
        });
    }
    // To be bound to one wait at a time; the wait clears it when it is over
    // (see done_with), so that a wake-up never reaches an operation, or the
    // socket or queue behind it, that has finished.
    asio::cancellation_slot slot() const { return signal_->slot(); }

private:
    asio::any_io_executor ex_;
    std::shared_ptr<asio::cancellation_signal> signal_;
};

std::string io_error_text(const error_code& ec);

// Both ends of a connection check who is on the other side before a byte
// goes out: a peer running as another user is refused.
dravel_error::Result<void> check_peer(Socket& socket);

// The read half of a connection. One read from the socket usually brings a
// whole small frame, often several, so a frame costs one system call and one
// completion instead of one each for its header and its body. Bytes past the
// current frame stay buffered for the next one.
class FrameReader {
public:
    // The size checks speak for `side`.
    FrameReader(Socket& socket, ReadingSide side) : socket_(socket), side_(side) {}

    // The next frame's body, valid until the next call. A cancellation
    // through `slot` abandons the frame with operation_aborted.
    asio::awaitable<dravel_error::Result<std::string_view>> next_body(asio::cancellation_slot slot = {});
    asio::awaitable<dravel_error::Result<ClientFrame>> next_client_frame(asio::cancellation_slot slot = {});
    asio::awaitable<dravel_error::Result<MainFrame>> next_main_frame(asio::cancellation_slot slot = {});

private:
    // The buffer grows with the bytes that arrive, up to kBufferSize, and
    // goes with the reader (and so with the connection).
    static constexpr std::size_t kBufferSize = 64 * 1024;
    static constexpr std::size_t kMinRead = 512;
    Socket& socket_;
    ReadingSide side_;
    std::vector<char> buffer_;
    std::size_t start_ = 0, end_ = 0;  // the unread bytes in buffer_
    std::string large_;                // a body that did not fit the buffer
};

// Appends one frame (length header and compact JSON body) to `out`.
void append_ipc_frame(std::string& out, const MainFrame& frame);
void append_ipc_frame(std::string& out, const ClientFrame& frame);

// Writes all of `bytes`; puts the socket in non-blocking mode (which only
// concerns synchronous calls: the write is tried in place before waiting).
asio::awaitable<dravel_error::Result<void>> write_bytes(Socket& socket, std::string_view bytes);

// A writer's next batch: `first`, then what is already queued behind it, up
// to a bound, so a burst of frames leaves in few writes. True when the end of
// the queue was met (after the frames taken).
template <class T>
bool batch_frames(const QueueReceiver<T>& queue, const T& first, std::string& batch)
{
    constexpr std::size_t kMaxFrames = 64;
    constexpr std::size_t kMaxBytes = 64 * 1024;
    batch.clear();
    append_ipc_frame(batch, first);
    for (std::size_t n = 1; n < kMaxFrames && batch.size() < kMaxBytes; ++n) {
        auto more = queue.try_receive();
        if (!more) break;
        if (!more->item) return true;
        append_ipc_frame(batch, *more->item);
    }
    return false;
}

} // namespace dravel::ipc::detail
