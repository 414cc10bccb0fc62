#pragma once

#include <functional>
#include <memory>
#include <string>

#include <dravel_window/event_loop.hpp>

#include "process/main/ui_target.hpp"

namespace dravel::process::main {

// Which window manager the main role runs on its main thread: the desktop
// one (GTK), or the windowless one when no display can be opened; the
// headless test program puts its own in before it starts the main role.
using WindowManagerFactory = std::function<std::unique_ptr<dravel_window::WindowManager>()>;
void set_window_manager_factory(WindowManagerFactory factory);
std::unique_ptr<dravel_window::WindowManager> make_window_manager(ui_target::UiTarget ui, std::string version);

} // namespace dravel::process::main
