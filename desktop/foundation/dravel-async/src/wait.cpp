#include "dravel_async/wait.hpp"

#include <condition_variable>
#include <random>

#include "dravel_async/select.hpp"
#include "subscription.hpp"

namespace dravel_async {
namespace detail {

namespace {
class BlockingWaiter final : public Waiter {
public:
    void wake() noexcept override
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_one();
    }
    // False when `until` passed first.
    bool wait(std::optional<Clock::time_point> until)
    {
        std::unique_lock lock(mutex_);
        if (!until) {
            cv_.wait(lock, [&] { return woken_; });
            return true;
        }
        return cv_.wait_until(lock, *until, [&] { return woken_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

std::mt19937_64& select_rng()
{
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}
} // namespace

bool block_any(std::span<Source* const> sources, std::optional<Clock::time_point> until)
{
    BlockingWaiter waiter;
    Subscription sub(sources, waiter);
    if (sub.ready()) return true;
    auto wake_at = earliest(sources, until);
    if (waiter.wait(wake_at)) return true;
    // A source deadline is a wake-up, the caller's own limit is a time-out.
    return !until || Clock::now() < *until;
}

std::size_t select_start(std::size_t n)
{
    if (n <= 1) return 0;
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(select_rng());
}

} // namespace detail

void seed_select(std::uint64_t seed) { detail::select_rng().seed(seed); }

} // namespace dravel_async
