#pragma once

#include <functional>
#include <memory>

#include <dravel_window/event_loop.hpp>

namespace dravel::process::main {

// Which window manager the main role runs on its main thread. Without a
// window system in the build it is the windowless one; the headless test
// program puts its own in before it starts the main role.
using WindowManagerFactory = std::function<std::unique_ptr<dravel_window::WindowManager>()>;
void set_window_manager_factory(WindowManagerFactory factory);
std::unique_ptr<dravel_window::WindowManager> make_window_manager();

} // namespace dravel::process::main
