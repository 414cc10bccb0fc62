#include "process/main/window_system.hpp"

namespace dravel::process::main {

namespace {
WindowManagerFactory& factory()
{
    static WindowManagerFactory f;
    return f;
}
} // namespace

void set_window_manager_factory(WindowManagerFactory f) { factory() = std::move(f); }

std::unique_ptr<dravel_window::WindowManager> make_window_manager()
{
    if (factory()) return factory()();
    return dravel_window::make_windowless_manager();
}

} // namespace dravel::process::main
