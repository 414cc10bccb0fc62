#pragma once

// A periodic tick. The first tick is due at once; each further tick is due one
// period after the previous one was due. Ticks that fell due while the owner
// was busy are not lost: they come one after another on the next waits.
//
//   dravel_async::Interval every_second(std::chrono::seconds(1));
//   every_second.tick_blocking();                 // co_await dravel_async::tick(every_second)
//
// One owner at a time: an interval is not shared between threads.

#include <optional>

#include <dravel_error/fatal.hpp>

#include "dravel_async/wait.hpp"

namespace dravel_async {

class Interval final : public detail::Source {
public:
    explicit Interval(Clock::duration period, Clock::time_point first = Clock::now())
        : period_(period), next_(first)
    {
        if (period <= Clock::duration::zero()) dravel_error::fatal("interval period must be positive");
    }

    Clock::duration period() const { return period_; }
    Clock::time_point next_due() const { return next_; }

    // The due time of the tick, when one is due now.
    std::optional<Clock::time_point> poll()
    {
        if (Clock::now() < next_) return std::nullopt;
        auto due = next_;
        next_ += period_;
        return due;
    }

    Clock::time_point tick_blocking()
    {
        for (;;) {
            if (auto t = poll()) return *t;
            Source* list[] = {this};
            detail::block_any(list);
        }
    }

    bool subscribe(detail::Waiter&) override { return Clock::now() >= next_; }
    void unsubscribe(detail::Waiter&) noexcept override {}
    std::optional<Clock::time_point> deadline() const override { return next_; }

    // Makes the interval the select source it already is.
    Interval& source() { return *this; }

private:
    Clock::duration period_;
    Clock::time_point next_;
};

} // namespace dravel_async
