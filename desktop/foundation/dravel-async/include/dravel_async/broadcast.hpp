#pragma once

// Lagging broadcast: every receiver sees every item sent after it subscribed,
// in send order. The channel keeps the last `capacity` items; a receiver more
// than that behind is told once how many it missed (Lagged) and then goes on
// from the oldest item still kept. Receivers drain what is kept after the last
// sender went away, then see Closed. A send fails only when there is no receiver.
//
//   auto [tx, first_rx] = dravel_async::broadcast<Update>(10'000);
//   auto rx = tx.subscribe();
//   tx.send(update);                     // Ok(number of receivers) or SendError
//   auto r = rx.recv_blocking();         // co_await dravel_async::recv(rx)
//   if (!r && r.error().kind == BroadcastRecvError::Kind::Lagged) resync(r.error().missed);
//
// Items are copied to each receiver: share big values through shared_ptr.
// An item is released as soon as every receiver that was subscribed when it
// was sent has read it (or has gone away).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include <dravel_error/fatal.hpp>

#include "dravel_async/mailbox.hpp"
#include "dravel_async/wait.hpp"

namespace dravel_async {

struct BroadcastRecvError {
    enum class Kind { Empty, Lagged, Closed };
    Kind kind;
    std::uint64_t missed = 0; // for Lagged
    bool is_lagged() const { return kind == Kind::Lagged; }
    bool is_closed() const { return kind == Kind::Closed; }
    std::string text() const
    {
        switch (kind) {
        case Kind::Empty: return "channel empty";
        case Kind::Lagged: return "channel lagged by " + std::to_string(missed);
        case Kind::Closed: break;
        }
        return "channel closed";
    }
};

namespace detail {
template <class T>
struct BroadcastState {
    struct Slot {
        std::optional<T> value;
        std::uint64_t seq = 0;
        std::size_t remaining = 0; // receivers that still have to read it
    };
    explicit BroadcastState(std::size_t cap) : ring(cap) {}

    std::mutex mutex;
    std::vector<Slot> ring;
    std::uint64_t tail = 0; // sequence number of the next item sent
    std::size_t senders = 1;
    std::size_t receivers = 1;
    WaitList readers;

    std::uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
    Slot& slot(std::uint64_t seq) { return ring[seq % ring.size()]; }

    // One receiver will not read the items from `from` on; releases what nobody else needs.
    void forget_from(std::uint64_t from, std::vector<T>& dropped)
    {
        for (std::uint64_t s = std::max(from, oldest()); s < tail; ++s) {
            Slot& sl = slot(s);
            if (sl.remaining > 0 && --sl.remaining == 0 && sl.value) {
                dropped.push_back(std::move(*sl.value));
                sl.value.reset();
            }
        }
    }
};

// The receiver's position lives beside the shared state so readiness can look at it.
template <class T>
struct BroadcastCursor {
    BroadcastState<T>* state;
    std::uint64_t next;
    static bool readable(const void* p)
    {
        auto* c = static_cast<const BroadcastCursor*>(p);
        return c->next != c->state->tail || c->state->senders == 0;
    }
};
} // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
public:
    BroadcastSender() = default;
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : state_(std::move(s)) {}

    // Hands the item to every current receiver; the result is their number.
    // Without any receiver the item comes back as the error.
    tl::expected<std::size_t, SendError<T>> send(T value)
    {
        if (!state_) return tl::unexpected(SendError<T>{std::move(value)});
        std::optional<T> overwritten;
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return tl::unexpected(SendError<T>{std::move(value)});
        auto& slot = state_->slot(state_->tail);
        // A lagging receiver loses this one; it is destroyed after the lock is released.
        overwritten = std::move(slot.value);
        slot.value.emplace(std::move(value));
        slot.seq = state_->tail;
        slot.remaining = state_->receivers;
        ++state_->tail;
        state_->readers.wake_all();
        return state_->receivers;
    }

    // A new receiver that sees only what is sent from now on.
    BroadcastReceiver<T> subscribe() const;

    std::size_t receiver_count() const
    {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }
    std::size_t capacity() const { return state_ ? state_->ring.size() : 0; }

private:
    detail::SenderRef<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver() = default;
    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s, std::uint64_t next)
        : state_(std::move(s)), cursor_(std::make_unique<detail::BroadcastCursor<T>>(
                                    detail::BroadcastCursor<T>{state_.get(), next}))
    {
    }
    BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            cursor_ = std::move(other.cursor_);
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    // A new receiver on the same channel that starts at the current end.
    BroadcastReceiver resubscribe() const
    {
        if (!state_) return {};
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return BroadcastReceiver(state_, state_->tail);
    }

    tl::expected<T, BroadcastRecvError> try_recv()
    {
        using E = BroadcastRecvError;
        if (!state_) return tl::unexpected(E{E::Kind::Closed});
        auto& st = *state_;
        std::lock_guard lock(st.mutex);
        std::uint64_t& next = cursor_->next;
        const std::uint64_t oldest = st.oldest();
        if (next < oldest) {
            E lag{E::Kind::Lagged, oldest - next};
            next = oldest;
            return tl::unexpected(lag);
        }
        if (next == st.tail) {
            return tl::unexpected(E{st.senders == 0 ? E::Kind::Closed : E::Kind::Empty});
        }
        auto& slot = st.slot(next);
        ++next;
        if (--slot.remaining == 0) {
            T value = std::move(*slot.value);
            slot.value.reset();
            return value;
        }
        return T(*slot.value);
    }

    // The next item, Lagged(n) after falling behind, Closed after the drain.
    tl::expected<T, BroadcastRecvError> recv_blocking()
    {
        return *recv_until(std::nullopt);
    }

    // Like recv_blocking, but gives up at `until` (nullopt).
    std::optional<tl::expected<T, BroadcastRecvError>> recv_until(std::optional<Clock::time_point> until)
    {
        return detail::recv_until(*this, until);
    }

    // For select and the async receive: nullopt while nothing is there yet.
    std::optional<tl::expected<T, BroadcastRecvError>> poll()
    {
        auto r = try_recv();
        if (!r && r.error().kind == BroadcastRecvError::Kind::Empty) return std::nullopt;
        return r;
    }
    detail::ListSource source()
    {
        // An empty (moved-from) receiver reads as a closed channel.
        if (!state_) {
            auto closed = std::make_shared<detail::BroadcastState<T>>(1);
            closed->senders = 0;
            *this = BroadcastReceiver(std::move(closed), 0);
        }
        return detail::ListSource(state_->mutex, state_->readers, cursor_.get(),
                                  &detail::BroadcastCursor<T>::readable);
    }

private:
    void release() noexcept
    {
        if (!state_) return;
        auto state = std::move(state_);
        std::vector<T> dropped;
        {
            std::lock_guard lock(state->mutex);
            --state->receivers;
            state->forget_from(cursor_->next, dropped);
        }
        cursor_.reset();
    }
    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::unique_ptr<detail::BroadcastCursor<T>> cursor_;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const
{
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_.shared(), state_->tail);
}

// A broadcast keeping the last `capacity` items (at least 1), with its first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity)
{
    if (capacity == 0) dravel_error::fatal("broadcast capacity must be at least 1");
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
    return {BroadcastSender<T>(state), BroadcastReceiver<T>(state, 0)};
}

} // namespace dravel_async
