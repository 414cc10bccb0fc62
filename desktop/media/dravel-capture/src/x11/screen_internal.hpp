#pragma once

#include <chrono>
#include <optional>

#include <X11/Xlib.h>

#include <dravel_capture/screen.hpp>

namespace dravel_capture::detail {

// A screen source's bounds asked on an open connection.
dravel_error::Result<ScreenSourceBounds> bounds_on(::Display* display, const NativeScreenSource& source);

// When a still screen gets its picture taken again. X sends no damage while
// nothing changes, so without this a recording of a still screen would get no
// frame at all, and a file cut off (a killed process) would end at its last
// change. A repeat is due when no frame came from a change in the last 0.5 s
// and no repeat in the last 0.5 s (before any frame the elapsed time reads -1).
class RefreshSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRepeat = std::chrono::milliseconds(500);
    // A stillness worth a warning: once per still stretch, past this.
    static constexpr auto kQuiet = std::chrono::seconds(2);

    struct Due {
        float elapsed = -1.0f;  // seconds since the last frame from a change
        bool warn = false;      // the first repeat past kQuiet in this stretch
    };

    // A frame that came from a change (not from a repeat).
    void mark_active(Clock::time_point now)
    {
        last_active_ = now;
        warned_ = false;
    }
    // Whether a repeat is due now (and takes it).
    std::optional<Due> take_due(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_active_;
    std::optional<Clock::time_point> last_refresh_;
    bool warned_ = false;
};

} // namespace dravel_capture::detail
