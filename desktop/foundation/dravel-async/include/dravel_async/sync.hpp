#pragma once

// Every primitive with its thread-side (blocking and try) interface. None of
// these headers includes Boost.Asio; the coroutine side is in asio.hpp.

#include "dravel_async/blocking_pool.hpp"
#include "dravel_async/broadcast.hpp"
#include "dravel_async/cancel.hpp"
#include "dravel_async/condition.hpp"
#include "dravel_async/interval.hpp"
#include "dravel_async/lock.hpp"
#include "dravel_async/mailbox.hpp"
#include "dravel_async/oneshot.hpp"
#include "dravel_async/select.hpp"
#include "dravel_async/task.hpp"
#include "dravel_async/wait.hpp"
