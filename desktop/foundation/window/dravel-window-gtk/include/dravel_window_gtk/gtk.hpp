#pragma once

// The desktop window manager: GTK 3 windows, each with a WebKitGTK web view
// that shows the pages, serves the `dravel` scheme through the resource
// manager and carries page messages into the main process. Its event loop is
// the GTK main loop on the calling (main) thread. GTK and WebKit stay inside
// this component.

#include <memory>
#include <string>

#include <dravel_error/error.hpp>
#include <dravel_window/event_loop.hpp>

namespace dravel_window::gtk {

struct Options {
    // The development UI target: resource answers carry a wildcard origin.
    bool allow_any_origin = false;
    // The application version, written into every page's initialisation script.
    std::string version;
};

// Must be called on the main thread. Fails when no display can be opened.
dravel_error::Result<std::unique_ptr<WindowManager>> make_gtk_manager(Options options);

// The page-side script with its placeholders filled in (exposed for tests).
std::string init_script(std::string_view root, bool dark, std::string_view version);

} // namespace dravel_window::gtk
