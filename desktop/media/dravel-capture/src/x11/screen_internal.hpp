#pragma once

#include <chrono>
#include <optional>

#include <X11/Xlib.h>

#include <dravel_capture/screen.hpp>

namespace dravel_capture::detail {

// A screen source's bounds asked on an open connection.
dravel_error::Result<ScreenSourceBounds> bounds_on(::Display* display, const NativeScreenSource& source);

// When a quiet screen gets a forced frame: a refresh is due when none came in
// the last 2 s and no frame arrived in the last 2 s (or none ever did, then
// the elapsed time reads -1).
class RefreshSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::seconds(2);

    void mark_active(Clock::time_point now) { last_active_ = now; }
    // The elapsed seconds to log when a refresh is due now (and takes it).
    std::optional<float> take_due(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_active_;
    std::optional<Clock::time_point> last_refresh_;
};

} // namespace dravel_capture::detail
