#include "process/main/main_role.hpp"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <dravel_analytics/analytics.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_error_reporting/error_reporting.hpp>
#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_ipc/address.hpp>
#include <dravel_log/logger.hpp>
#include <dravel_named_lock/named_lock.hpp>

#include "process/main/forward.hpp"
#include "process/main/registration.hpp"
#include "process/main/runtime/runtime.hpp"
#include "process/main/stop_signals.hpp"
#include "process/main/window_system.hpp"
#include "util/paths.hpp"

#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store_engine/manager.hpp>

namespace dravel::process::main {

namespace {

constexpr const char* kTarget = "dravel::process::main";
constexpr const char* kVersion = "0.13.1";

using dravel_error::Result;

// Codes 2 and 3 end the process at once; only the log is flushed first.
[[noreturn]] void end_process(int code)
{
    if (auto* logger = dravel_log::installed_logger()) logger->flush();
    std::exit(code);
}

Result<void> forward(const MainRoleArgs& args)
{
    DRAVEL_INFO(kTarget, "Initializing IPC client with main instance...");
    auto ipc_dir = dravel::util::paths::ipc_dir();
    if (!ipc_dir) return dravel_error::fail(ipc_dir.error().context("unable to get ipc dir"));
    auto address = dravel::ipc::main_socket_name(*ipc_dir);
    if (!address) return dravel_error::fail(address.error().context("unable to get ipc address"));

    DRAVEL_INFO(kTarget, "Initializing runtime...");
    boost::asio::io_context io(1);
    auto done = boost::asio::co_spawn(
        io, forward_to_main_instance(dravel::ipc::IpcPort(*address, 0), args.project_path, args.deep_link),
        boost::asio::use_future);
    io.run();
    return done.get();
}

void second_launch(const MainRoleArgs& args)
{
    DRAVEL_INFO(kTarget, "Secondary instance detected, sending relevant control requests to main instance...");
    if (!args.project_path && !args.deep_link) {
        DRAVEL_ERROR(kTarget, "No project path or deep link provided when processing secondary instance, exiting.");
        return;
    }
    if (auto r = forward(args); !r) {
        DRAVEL_ERROR(kTarget, "Failed to send control requests to main instance: {}", r.error().chain_text());
        end_process(3);
    }
}

// SIGINT and SIGTERM end the window manager's event loop, as closing the
// application would; a thread of its own waits for them.
void watch_stop_signals(dravel_window::WindowHandle window)
{
    std::thread([window] {
        const int sig = wait_for_stop_signal();
        DRAVEL_INFO(kTarget, "Received signal {}, closing", sig);
        window.exit();
    }).detach();
}

dravel_store::manager::StoreManager make_store()
{
    dravel_store::engine::Reducers reducers;
    dravel_project_reducer::install(reducers);
    return dravel_store::manager::StoreManager(std::move(reducers));
}

} // namespace

void run(const MainRoleArgs& args)
{
    const auto scope = dravel_execution_scope::current();
    const std::string lock_name = "dravel-single-instance-" + std::string(dravel_execution_scope::name(scope));
    auto lock = dravel_named_lock::NamedLock::create(lock_name, false);
    if (!lock) dravel_error::fatal("Failed to create named single-instance main lock");

    auto guard = lock->try_lock();
    if (!guard) {
        if (guard.error().kind() == dravel_named_lock::ErrorKind::WouldBlock) {
            restore_default_stop_signals();
            second_launch(args);
            return;
        }
        DRAVEL_ERROR(kTarget, "Failed to lock named lock: {}", guard.error().display());
        end_process(2);
    }

    std::optional<dravel_named_lock::NamedLockGuard> held(std::move(*guard));
    // Before the role's first thread: a stop signal must never meet a thread
    // that leaves it to the default action.
    install_stop_signal_handlers();

    DRAVEL_INFO(kTarget, "Loading UI from target: {}", ui_target::display(args.ui));

    if (auto r = dravel_analytics::init({std::chrono::seconds(1), kVersion,
                                         scope != dravel_execution_scope::ExecutionScope::Prod});
        !r) {
        DRAVEL_ERROR(kTarget, "Failed to initialize analytics: {}", r.error().chain_text());
    }

    DRAVEL_INFO(kTarget, "Registering file and protocol...");
    if (auto r = register_file_and_protocol(); !r) {
        DRAVEL_ERROR(kTarget, "Failed to register file and protocol: {}", r.error().chain_text());
        dravel_error_reporting::capture_error_with_context(r.error(), "Failed to register file and protocol");
    }

    auto window_manager = make_window_manager(args.ui, kVersion);
    if (!window_manager) dravel_error::fatal("Failed to create window manager");
    auto window = window_manager->handle();

    watch_stop_signals(window);
    auto runtime = runtime::Runtime::start(
        {runtime::StartupOptions::from(args), window, make_store(), args.ui, window_manager->resources()});
    if (!runtime) {
        DRAVEL_ERROR(kTarget, "{}", runtime.error().chain_text());
        dravel_error::fatal("Failed to initialize runtime");
    }
    dravel_analytics::track({"app.started", {}});

    window_manager->run();

    dravel_analytics::track({"app.closing", {}});
    DRAVEL_INFO(kTarget, "Eventloop ended, waiting for clean runtime shutdown...");
    runtime::Runtime::shutdown(std::move(*runtime));
    DRAVEL_INFO(kTarget, "Exiting the main process");
    held.reset();
}

} // namespace dravel::process::main
