#pragma once

// The window rules that need no display: placement on a monitor, the
// web-view scaling check's verdict, and which page URLs a window may show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_window/handle.hpp>

namespace dravel_window::gtk::rules {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Where a window of `width` x `height` (physical pixels) goes: corners keep 40
// pixels to the primary display's edges, Center and TopCenter centre it, and
// an explicit point is kept when some display holds it (edges included),
// otherwise the window is centred (`warned` is set). None: not moved.
std::optional<Point> place(const WindowPosition& position, const Rect& primary, const std::vector<Rect>& displays,
                           std::int32_t width, std::int32_t height, bool* warned = nullptr);

// The page's answer to "window.innerWidth": a signed 32-bit decimal integer
// (optional sign, digits only) or nothing.
std::optional<std::int32_t> parse_inner_width(std::string_view text);
// More than 10 pixels apart.
bool needs_resize_workaround(std::int32_t expected, std::int32_t page);

// Whether a development page may be shown: http(s) on a loopback host.
bool loopback_url(std::string_view url);
// "scheme://host[:port]" of a URL, or empty.
std::string origin_of(std::string_view url);

// Physical size / scale, to the nearest integer (halves away from zero),
// clamped to the unsigned 32-bit range.
std::uint32_t logical(double physical, double scale);

} // namespace dravel_window::gtk::rules
