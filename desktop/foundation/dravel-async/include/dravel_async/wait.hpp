#pragma once

// The waiting machinery under every primitive of this component. A primitive
// keeps, per condition it can be waited on ("has an item", "has room"), a list
// of waiters guarded by its own mutex. Whoever waits registers one waiter on
// every source it cares about, re-checks, sleeps, unregisters and tries again.
// The same sources serve plain threads (a condition variable) and coroutines
// on the Asio pool (see asio.hpp), so both kinds of caller share one channel.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace dravel_async {

using Clock = std::chrono::steady_clock;

namespace detail {

// Something that can be woken. `wake` is called with the source's mutex held,
// so it must be quick and must not call back into the source. Waking twice, or
// waking after the condition went away again, is harmless: waiters re-check.
class Waiter {
public:
    virtual void wake() noexcept = 0;

protected:
    ~Waiter() = default;
};

// The waiters of one condition of one primitive; guarded by that primitive's mutex.
class WaitList {
public:
    void add(Waiter* w) { waiters_.push_back(w); }
    void remove(Waiter* w) noexcept
    {
        auto it = std::find(waiters_.begin(), waiters_.end(), w);
        if (it != waiters_.end()) waiters_.erase(it);
    }
    void wake_all() noexcept
    {
        for (Waiter* w : waiters_) w->wake();
    }
    bool empty() const noexcept { return waiters_.empty(); }

private:
    std::vector<Waiter*> waiters_;
};

// One thing a loop can wait on.
class Source {
public:
    // Registers the waiter and says whether the source is ready already. The
    // check and the registration happen under one lock, so no wake is lost.
    virtual bool subscribe(Waiter& w) = 0;
    virtual void unsubscribe(Waiter& w) noexcept = 0;
    // A point in time at which the source becomes ready by itself (timers).
    virtual std::optional<Clock::time_point> deadline() const { return std::nullopt; }

protected:
    ~Source() = default;
};

// A source over a mutex, a wait list and a readiness test of a primitive.
class ListSource final : public Source {
public:
    using Ready = bool (*)(const void* state);
    ListSource(std::mutex& mutex, WaitList& list, const void* state, Ready ready)
        : mutex_(&mutex), list_(&list), state_(state), ready_(ready)
    {
    }
    bool subscribe(Waiter& w) override
    {
        std::lock_guard lock(*mutex_);
        list_->add(&w);
        return ready_(state_);
    }
    void unsubscribe(Waiter& w) noexcept override
    {
        std::lock_guard lock(*mutex_);
        list_->remove(&w);
    }

private:
    std::mutex* mutex_;
    WaitList* list_;
    const void* state_;
    Ready ready_;
};

// Blocks the calling thread until one of the sources may be ready, or until
// `until` passes. Returns false on time-out. Callers re-check their condition.
bool block_any(std::span<Source* const> sources, std::optional<Clock::time_point> until = std::nullopt);

// Repeats `attempt` (returning an optional) until it yields a value, sleeping
// on `source` in between. Gives nullopt only when `until` passes first.
template <class Attempt>
auto block_until(Source& source, Attempt&& attempt, std::optional<Clock::time_point> until = std::nullopt)
    -> decltype(attempt())
{
    Source* list[] = {&source};
    for (;;) {
        if (auto r = attempt()) return r;
        if (!block_any(list, until)) {
            return attempt();
        }
    }
}

// Polls a receiver (anything with poll() and source()) until it yields,
// sleeping on its source in between; nullopt only when `until` passes first.
template <class Rx>
auto recv_until(Rx& rx, std::optional<Clock::time_point> until)
{
    auto src = rx.source();
    return block_until(src, [&] { return rx.poll(); }, until);
}

} // namespace detail
} // namespace dravel_async
