#include "process/screen_overlay.hpp"

#include <dravel_error/fatal.hpp>

namespace dravel::process::screen_overlay {

namespace {
// A window id that does not read as a number is 0, not an error.
std::uint32_t window_id(const std::string& text)
{
    std::size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
    if (i == text.size()) return 0;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (v > UINT32_MAX) return 0;
    }
    return static_cast<std::uint32_t>(v);
}
} // namespace

std::optional<OverlayTarget> build_target(const OverlayArgs& a)
{
    if (a.target == "screen") {
        ScreenTarget s{a.target_id, std::nullopt};
        if (a.region_x && a.region_y && a.region_width && a.region_height)
            s.region = Region{*a.region_x, *a.region_y, *a.region_width, *a.region_height};
        return s;
    }
    if (a.target == "window") return WindowTarget{window_id(a.target_id)};
    return std::nullopt;
}

void run(const OverlayArgs& args)
{
    if (!build_target(args)) dravel_error::fatal("Invalid target: " + args.target);
}

} // namespace dravel::process::screen_overlay
