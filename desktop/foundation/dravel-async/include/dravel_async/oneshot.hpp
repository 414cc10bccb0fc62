#pragma once

// One-shot reply: a request that needs an answer carries the sending end; the
// asker waits on the receiving end. If the sending end goes away without a
// value (the actor ended or dropped the request), the receiver is told so.
//
//   auto [tx, rx] = dravel_async::oneshot<int>();
//   tx.send(42);                        // from anywhere
//   std::optional<int> v = rx.recv_blocking();        // or co_await dravel_async::recv(rx)

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

#include "dravel_async/wait.hpp"

namespace dravel_async {

// Why a try-receive found nothing: nothing yet, or nothing will ever come.
enum class TryRecvError { Empty, Closed };

namespace detail {
// A try_recv answer in the form poll() gives: nullopt while there is nothing
// yet, an inner nullopt once nothing will ever come.
template <class T>
std::optional<std::optional<T>> poll_result(tl::expected<T, TryRecvError> r)
{
    if (r) return std::optional<T>(std::move(*r));
    if (r.error() == TryRecvError::Closed) return std::optional<T>();
    return std::nullopt;
}

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    WaitList readers;

    static bool readable(const void* p)
    {
        auto* s = static_cast<const OneshotState*>(p);
        return s->value.has_value() || !s->sender_alive;
    }
};
} // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { release(); }

    // Delivers the value; the sender is spent afterwards. When the receiver is
    // gone (or the sender was spent), the value comes back as the error.
    tl::expected<void, T> send(T value)
    {
        if (!state_) return tl::unexpected<T>(std::move(value));
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) {
            return tl::unexpected<T>(std::move(value));
        }
        state->value.emplace(std::move(value));
        state->readers.wake_all();
        return {};
    }

    // True when nobody will read a value any more.
    bool is_closed() const
    {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    void release() noexcept
    {
        if (!state_) return;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        state->readers.wake_all();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver() = default;
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { release(); }

    tl::expected<T, TryRecvError> try_recv()
    {
        if (!state_) return tl::unexpected(TryRecvError::Closed);
        std::optional<T> out;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) {
                out = std::move(state_->value);
                state_->value.reset();
                // A value is delivered once; later reads report the end.
                state_->sender_alive = false;
            } else if (state_->sender_alive) {
                return tl::unexpected(TryRecvError::Empty);
            }
        }
        if (!out) return tl::unexpected(TryRecvError::Closed);
        return std::move(*out);
    }

    // The value, or nullopt when the sender went away without sending.
    std::optional<T> recv_blocking() { return recv_until(std::nullopt).value_or(std::nullopt); }

    // Like recv_blocking, but gives up at `until` (outer nullopt).
    std::optional<std::optional<T>> recv_until(std::optional<Clock::time_point> until)
    {
        return detail::recv_until(*this, until);
    }

    // For select and the async receive: nullopt while nothing is there yet.
    std::optional<std::optional<T>> poll()
    {
        return detail::poll_result(try_recv());
    }
    detail::ListSource source()
    {
        if (!state_) state_ = closed_state();
        return detail::ListSource(state_->mutex, state_->readers, state_.get(), &detail::OneshotState<T>::readable);
    }

private:
    static std::shared_ptr<detail::OneshotState<T>> closed_state()
    {
        auto s = std::make_shared<detail::OneshotState<T>>();
        s->sender_alive = false;
        return s;
    }
    void release() noexcept
    {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped = std::move(state_->value);
        }
        state_.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot()
{
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

} // namespace dravel_async
