#pragma once

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <dravel_async/runtime.hpp>
#include <dravel_error/fatal.hpp>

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

// Tasks that fail on purpose go through the fatal path; keep its report
// (message and backtrace) out of the test output.
class QuietFatalReports : public ::testing::Environment {
public:
    void SetUp() override
    {
        dravel_error::clear_fatal_hooks();
        dravel_error::add_fatal_hook([](const dravel_error::FatalInfo&) {});
    }
};
inline ::testing::Environment* const quiet_fatal_reports =
    ::testing::AddGlobalTestEnvironment(new QuietFatalReports);

// Failure guard for waits that should end quickly.
inline constexpr auto guard = 10s;

} // namespace dravel_async::testing
