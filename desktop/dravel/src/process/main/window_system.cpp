#include "process/main/window_system.hpp"

#include <dravel_log/log.hpp>
#include <dravel_window_gtk/gtk.hpp>

namespace dravel::process::main {

namespace {
WindowManagerFactory& factory()
{
    static WindowManagerFactory f;
    return f;
}
} // namespace

void set_window_manager_factory(WindowManagerFactory f) { factory() = std::move(f); }

std::unique_ptr<dravel_window::WindowManager> make_window_manager(ui_target::UiTarget ui, std::string version)
{
    if (factory()) return factory()();
    auto desktop = dravel_window::gtk::make_gtk_manager({ui == ui_target::UiTarget::Dev, std::move(version)});
    if (desktop) return std::move(*desktop);
    DRAVEL_WARN("dravel::process::main", "No window is shown: {}", desktop.error().chain_text());
    return dravel_window::make_windowless_manager();
}

} // namespace dravel::process::main
