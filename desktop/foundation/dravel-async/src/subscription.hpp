#pragma once

#include <optional>
#include <span>

#include "dravel_async/wait.hpp"

namespace dravel_async::detail {

// Unsubscribes on every path out, so no source keeps a dangling waiter.
class Subscription {
public:
    Subscription(std::span<Source* const> sources, Waiter& w) : sources_(sources), waiter_(w)
    {
        try {
            for (; subscribed_ < sources_.size(); ++subscribed_) {
                if (sources_[subscribed_]->subscribe(waiter_)) ready_ = true;
            }
        } catch (...) {
            unsubscribe_all();
            throw;
        }
    }
    ~Subscription() { unsubscribe_all(); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    bool ready() const { return ready_; }

private:
    void unsubscribe_all() noexcept
    {
        for (std::size_t i = 0; i < subscribed_; ++i) sources_[i]->unsubscribe(waiter_);
        subscribed_ = 0;
    }
    std::span<Source* const> sources_;
    Waiter& waiter_;
    std::size_t subscribed_ = 0;
    bool ready_ = false;
};

inline std::optional<Clock::time_point> earliest(std::span<Source* const> sources, std::optional<Clock::time_point> until)
{
    for (Source* s : sources) {
        if (auto d = s->deadline(); d && (!until || *d < *until)) until = d;
    }
    return until;
}

} // namespace dravel_async::detail
