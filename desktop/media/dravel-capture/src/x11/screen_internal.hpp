#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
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
    // The first instant at which take_due may give a repeat (in the past
    // when one may be due already).
    Clock::time_point next_check() const;

private:
    std::optional<Clock::time_point> last_active_;
    std::optional<Clock::time_point> last_refresh_;
    bool warned_ = false;
};

// When a changed picture is read. The screen tells of a change (a damage
// event); the change is read at once when the last read lies at least the
// minimum interval back, 1 / (1.15 x target rate), else as soon as that
// interval has passed, and every change made in the meantime lands in that
// one read. A screen that changes slower than the target rate thus gives one
// frame per change, stamped when it was read, and one that changes faster
// gives at most 1.15 x target frames a second, its latest picture always
// among them. The pace is measured from the last read, never on a fixed
// grid: a grid at the rate the screen changes at puts two changes into one
// tick whenever their jitter straddles a tick, and the frame between them is
// lost.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // `target_frame_rate` 0 counts as 1.
    explicit FramePacer(std::uint32_t target_frame_rate) : min_interval_(min_interval(target_frame_rate)) {}
    explicit FramePacer(Clock::duration min_interval) : min_interval_(min_interval) {}

    static Clock::duration min_interval(std::uint32_t target_frame_rate);

    // When a change noticed at `noticed` is to be read.
    Clock::time_point read_at(Clock::time_point noticed) const
    {
        if (!last_read_) return noticed;
        return std::max(noticed, *last_read_ + min_interval_);
    }
    // A picture was read at `at` (a change or a repeat of a still one).
    void mark_read(Clock::time_point at) { last_read_ = at; }

private:
    Clock::duration min_interval_;
    std::optional<Clock::time_point> last_read_;
};

} // namespace dravel_capture::detail
