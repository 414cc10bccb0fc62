#include "dravel_async/condition.hpp"

#include <algorithm>
#include <thread>

namespace dravel_async {

dravel_error::Result<void> wait_for_condition_blocking(const std::function<bool()>& condition,
                                                       Clock::duration timeout, Clock::duration poll_every)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return {};
        const auto now = Clock::now();
        if (now >= deadline) return dravel_error::fail(condition_timeout_text);
        std::this_thread::sleep_for(std::min(poll_every, deadline - now));
    }
}

} // namespace dravel_async
