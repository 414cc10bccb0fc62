#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace dravel::process::screen_overlay {

struct Region {
    std::int32_t x, y, width, height;
    friend bool operator==(const Region&, const Region&) = default;
};
struct ScreenTarget {
    std::string display_id;
    std::optional<Region> region;
    friend bool operator==(const ScreenTarget&, const ScreenTarget&) = default;
};
struct WindowTarget {
    std::uint32_t window_id;
    friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};
using OverlayTarget = std::variant<ScreenTarget, WindowTarget>;

struct OverlayArgs {
    std::string target;
    std::string target_id;
    std::optional<std::int32_t> region_x, region_y, region_width, region_height;
};

// The target the options describe; nullopt for a `target` other than
// "screen" or "window".
std::optional<OverlayTarget> build_target(const OverlayArgs& args);

// Validates the target and returns: the overlay itself shows nothing yet.
// An unknown target is fatal ("Invalid target: ...").
void run(const OverlayArgs& args);

} // namespace dravel::process::screen_overlay
