// The program itself with the headless window manager: every window is a
// socket in $DRAVEL_HEADLESS_DIR, so a test drives the whole main process
// without a display. Test support, not installed.

#include <cstdlib>

#include <dravel_window_headless/headless.hpp>

#include "entry.hpp"
#include "process/main/window_system.hpp"

int main(int argc, char** argv)
{
    const char* dir = std::getenv("DRAVEL_HEADLESS_DIR");
    const std::filesystem::path folder = dir && *dir ? dir : "headless-windows";
    dravel::process::main::set_window_manager_factory(
        [folder] { return dravel_window::headless::make_headless_manager(folder); });
    return dravel::main(argc, argv);
}
