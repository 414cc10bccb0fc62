#pragma once

// Waiting for a state that nobody announces (e.g. a project showing up in the
// store): the condition is checked at once and then every `poll_every`.

#include <chrono>
#include <functional>

#include <dravel_error/error.hpp>

#include "dravel_async/wait.hpp"

namespace dravel_async {

inline constexpr std::chrono::milliseconds condition_poll_interval{100};

// The error text of a wait that ran out of time.
inline constexpr const char* condition_timeout_text = "Unable to wait for condition, timed out";

// Blocks the thread until `condition` holds; fails with
// "Unable to wait for condition, timed out" once `timeout` has passed.
dravel_error::Result<void> wait_for_condition_blocking(const std::function<bool()>& condition,
                                                       Clock::duration timeout,
                                                       Clock::duration poll_every = condition_poll_interval);

} // namespace dravel_async
