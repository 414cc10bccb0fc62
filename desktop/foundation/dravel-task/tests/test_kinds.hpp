#pragma once

// Two kinds for the tests: "echo" (a coroutine run that can wait, report
// progress, fail, crash and notice its cancellation) and "color" (a blocking
// run whose results may be cached).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_task/kind.hpp>
#include <dravel_task_test/test_kinds.hpp>

namespace dravel_task_test {

struct EchoTask {
    static constexpr std::string_view kind = "echo";
    static constexpr std::string_view path = "dravel_task_test::EchoTask";
    using Args = EchoArgs;
    using Result = EchoResult;
    using Update = EchoUpdate;
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Normal;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 2;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Never;
    static std::map<std::string, std::string> affinity(const Args&) { return {{"echo", "true"}}; }
};

struct ColorTask {
    static constexpr std::string_view kind = "color";
    static constexpr std::string_view path = "dravel_task_test::ColorTask";
    using Args = ColorArgs;
    using Result = ColorResult;
    using Update = dravel_task::task::NoUpdate;
    static constexpr std::string_view update_name = "ColorUpdate";
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Low;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 1;
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Always;
    static std::map<std::string, std::string> affinity(const Args& a)
    {
        return {{"color", a == ColorArgs::Red ? "red" : "green"}};
    }
};

// How many runs of each kind started in this process.
std::atomic<int>& echo_runs();
std::atomic<int>& color_runs();
// The texts of the echo runs, in the order they started.
std::vector<std::string> echo_started();

} // namespace dravel_task_test
