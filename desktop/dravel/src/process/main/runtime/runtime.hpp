#pragma once

// The main process's actor runtime on its own thread, "main-runtime". The
// main thread runs the window manager's event loop; everything else (the IPC
// listener, every actor, every effect) runs here.
//
// Start-up: the thread builds the asynchronous runtime and tells the main
// thread it exists; then the runtime main builds the IPC manager and the
// actors in their fixed order (see runtime.cpp), opens the main window and
// queues the commands of the command line. Shutdown: the main thread cancels
// the runtime's token; the window and command actors are asked to stop and
// awaited in that order; the rest end when their mailboxes close or with the
// asynchronous runtime.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <dravel_error/error.hpp>
#include <dravel_store_engine/manager.hpp>
#include <dravel_window/handle.hpp>
#include <dravel_window/resource.hpp>

#include "process/main/args.hpp"

namespace dravel::process::main::runtime {

// The values of the main command line that concern the runtime.
struct StartupOptions {
    std::optional<std::string> template_;
    std::optional<std::string> project_path;
    std::optional<std::string> deep_link;
    std::optional<std::string> tool;
    bool create_if_not_exist = false;
    bool recorder = false;
    bool preview_first_take = false;

    static StartupOptions from(const MainRoleArgs& args);
};

struct RuntimeInputs {
    StartupOptions options;
    dravel_window::WindowHandle window;
    dravel_store::manager::StoreManager store;
    ui_target::UiTarget ui = ui_target::UiTarget::Bundled;
    // Where the pages' resource services are registered; none when the
    // window manager serves no pages.
    std::optional<dravel_window::ResourceManager> resources;
};

namespace detail {
struct Shared;
}

class Runtime {
public:
    // Starts the thread and blocks until its asynchronous runtime exists (not
    // until the actors are ready), or reports why it could not.
    static dravel_error::Result<Runtime> start(RuntimeInputs inputs);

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

// "script", "record", "edit" (exact); anything else is no tool.
std::optional<dravel_store::ActiveProjectTool> tool_from_text(std::string_view text);

} // namespace dravel::process::main::runtime
