#pragma once

// Bounded mailbox: many senders, one receiver, first in first out.
//
//   auto [tx, rx] = dravel_async::mailbox<Request>(8);
//   tx.try_send(req);                 // Full or Closed come back with the item
//   tx.send_blocking(req);            // waits for room; co_await dravel_async::send(tx, req) in coroutines
//   while (auto req = rx.recv_blocking()) { ... }   // co_await dravel_async::recv(rx)
//
// Items queued before the last sender went away are still delivered; only
// then does the receiver see the end (nullopt). A send fails once the
// receiver is gone.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include <dravel_error/fatal.hpp>

#include "dravel_async/oneshot.hpp"
#include "dravel_async/wait.hpp"

namespace dravel_async {

// A send that failed because the receiving end is gone; carries the item back.
template <class T>
struct SendError {
    T value;
    // The channel's error text, as it appears in the log lines of callers.
    static std::string text() { return "channel closed"; }
};

// A send that could not be done at once; carries the item back.
template <class T>
struct TrySendError {
    enum class Kind { Full, Closed };
    Kind kind;
    T value;
    bool is_full() const { return kind == Kind::Full; }
    bool is_closed() const { return kind == Kind::Closed; }
    // "Full(..)" or "Closed(..)": the item itself is not shown.
    std::string text() const { return kind == Kind::Full ? "Full(..)" : "Closed(..)"; }
};

namespace detail {
template <class T>
struct MailboxState {
    explicit MailboxState(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    WaitList readers;
    WaitList writers;

    static bool readable(const void* p)
    {
        auto* s = static_cast<const MailboxState*>(p);
        return !s->queue.empty() || s->senders == 0;
    }
    static bool writable(const void* p)
    {
        auto* s = static_cast<const MailboxState*>(p);
        return s->queue.size() < s->capacity || !s->receiver_alive;
    }
};
// One sender's share of a channel (mailbox or broadcast): each copy counts as
// one more sender; when the last one goes, the readers wake to see the end.
// `State` has `mutex`, `senders` and `readers`.
template <class State>
class SenderRef {
public:
    SenderRef() = default;
    explicit SenderRef(std::shared_ptr<State> s) : state_(std::move(s)) {}
    SenderRef(const SenderRef& other) : state_(other.state_)
    {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    SenderRef(SenderRef&&) noexcept = default;
    SenderRef& operator=(const SenderRef& other)
    {
        if (this != &other) *this = SenderRef(other);
        return *this;
    }
    SenderRef& operator=(SenderRef&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~SenderRef() { release(); }

    explicit operator bool() const { return state_ != nullptr; }
    State* operator->() const { return state_.get(); }
    State* get() const { return state_.get(); }
    const std::shared_ptr<State>& shared() const { return state_; }

private:
    void release() noexcept
    {
        if (!state_) return;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        if (--state->senders == 0) state->readers.wake_all();
    }
    std::shared_ptr<State> state_;
};
} // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::MailboxState<T>> s) : state_(std::move(s)) {}

    explicit operator bool() const { return static_cast<bool>(state_); }

    tl::expected<void, TrySendError<T>> try_send(T value)
    {
        using E = TrySendError<T>;
        if (!state_) return tl::unexpected(E{E::Kind::Closed, std::move(value)});
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return tl::unexpected(E{E::Kind::Closed, std::move(value)});
        if (state_->queue.size() >= state_->capacity) return tl::unexpected(E{E::Kind::Full, std::move(value)});
        state_->queue.push_back(std::move(value));
        state_->readers.wake_all();
        return {};
    }

    // Waits for room; fails only when the receiver is gone.
    tl::expected<void, SendError<T>> send_blocking(T value)
    {
        if (!state_) return tl::unexpected(SendError<T>{std::move(value)});
        auto src = room_source();
        for (;;) {
            auto r = try_send(std::move(value));
            if (r) return {};
            if (r.error().is_closed()) return tl::unexpected(SendError<T>{std::move(r.error().value)});
            value = std::move(r.error().value);
            detail::Source* list[] = {&src};
            detail::block_any(list);
        }
    }

    bool is_closed() const
    {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }
    std::size_t capacity() const { return state_ ? state_->capacity : 0; }

    // Ready when there is room or the receiver is gone (used by the async send).
    detail::ListSource room_source()
    {
        if (!state_) dravel_error::fatal("send on an empty mailbox sender");
        return detail::ListSource(state_->mutex, state_->writers, state_.get(), &detail::MailboxState<T>::writable);
    }

private:
    detail::SenderRef<detail::MailboxState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::MailboxState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    tl::expected<T, TryRecvError> try_recv()
    {
        if (!state_) return tl::unexpected(TryRecvError::Closed);
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            return tl::unexpected(state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->writers.wake_all();
        return value;
    }

    // The next item, or nullopt once every sender is gone and the queue is drained.
    std::optional<T> recv_blocking() { return recv_until(std::nullopt).value_or(std::nullopt); }

    // Like recv_blocking, but gives up at `until` (outer nullopt).
    std::optional<std::optional<T>> recv_until(std::optional<Clock::time_point> until)
    {
        return detail::recv_until(*this, until);
    }

    // Items waiting now.
    std::size_t size() const
    {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

    // For select and the async receive: nullopt while nothing is there yet;
    // an inner nullopt is the end of the mailbox.
    std::optional<std::optional<T>> poll()
    {
        return detail::poll_result(try_recv());
    }
    detail::ListSource source()
    {
        // An empty (moved-from) receiver reads as a closed mailbox.
        if (!state_) state_ = closed_state();
        return detail::ListSource(state_->mutex, state_->readers, state_.get(), &detail::MailboxState<T>::readable);
    }

private:
    static std::shared_ptr<detail::MailboxState<T>> closed_state()
    {
        auto s = std::make_shared<detail::MailboxState<T>>(1);
        s->senders = 0;
        return s;
    }
    void release() noexcept
    {
        if (!state_) return;
        auto state = std::move(state_);
        std::deque<T> dropped;
        {
            std::lock_guard lock(state->mutex);
            state->receiver_alive = false;
            // Items are destroyed outside the lock: one may hold a sender of this mailbox.
            dropped.swap(state->queue);
            state->writers.wake_all();
        }
    }
    std::shared_ptr<detail::MailboxState<T>> state_;
};

// A mailbox holding at most `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> mailbox(std::size_t capacity)
{
    if (capacity == 0) dravel_error::fatal("mailbox capacity must be at least 1");
    auto state = std::make_shared<detail::MailboxState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace dravel_async
