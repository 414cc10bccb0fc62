#pragma once

// GTK connects once per process, to one display: every test of this program
// shares one private X server, started by the first test that needs it.

#include <cstdlib>
#include <memory>

#include <dravel_log/logger.hpp>
#include <dravel_test_display/servers.hpp>

inline const dravel_test::XServer& shared_display()
{
    static const std::unique_ptr<dravel_test::XServer> server = [] {
        auto x = std::make_unique<dravel_test::XServer>();
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // No session bus here: settings GTK writes stay in memory.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // As the window manager asks before it starts GTK (a test may start it first).
        ::setenv("GDK_GL", "software-draw-surface", 1);
        // Failures of the window system show in the test's output.
        if (!dravel_log::installed_logger()) (void)dravel_log::init_slave({dravel_log::LevelFilter::Warn, "gtk-test"});
        return x;
    }();
    return *server;
}
