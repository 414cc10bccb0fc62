#pragma once

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <dravel_async/runtime.hpp>

namespace dravel_async::testing {

using namespace std::chrono_literals;

// A real multi-threaded runtime for one test.
inline std::unique_ptr<Runtime> make_runtime(unsigned threads = 2)
{
    auto rt = Runtime::start({.thread_name = "test-worker", .worker_threads = threads});
    if (!rt) {
        ADD_FAILURE() << rt.error().display();
        return nullptr;
    }
    return std::move(*rt);
}

// Failure guard for waits that should end quickly.
inline constexpr auto guard = 10s;

} // namespace dravel_async::testing
