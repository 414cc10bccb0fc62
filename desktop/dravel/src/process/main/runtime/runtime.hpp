#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <dravel_error/error.hpp>

#include "process/main/args.hpp"

namespace dravel::process::main::runtime {

namespace detail {
struct Shared;
}

// The asynchronous runtime on its "main-runtime" thread. For now it runs the
// IPC listener and hands external requests to a stand-in that logs them; the
// store, windows and actors join it later.
class Runtime {
public:
    // Starts the thread and blocks until it reports ready or its error.
    static dravel_error::Result<Runtime> start(const MainRoleArgs& args);

    Runtime(Runtime&&) noexcept;
    Runtime& operator=(Runtime&&) noexcept;
    ~Runtime();

    // Cancels, then waits at most 5,000 ms in 100 ms steps. A thread still
    // running after that is left to the end of the process. Never fails.
    static void shutdown(Runtime runtime);

private:
    Runtime(std::shared_ptr<detail::Shared> shared, std::thread thread);
    std::shared_ptr<detail::Shared> shared_;
    std::thread thread_;
};

} // namespace dravel::process::main::runtime
