#pragma once

#include <filesystem>
#include <memory>

#include <dravel_window/event_loop.hpp>

namespace dravel_window::headless {

// Windows are sockets in `folder` (created when missing); see README.md.
std::unique_ptr<WindowManager> make_headless_manager(std::filesystem::path folder);

// The socket of one window in that folder.
std::filesystem::path window_socket(const std::filesystem::path& folder, WindowId window);

} // namespace dravel_window::headless
