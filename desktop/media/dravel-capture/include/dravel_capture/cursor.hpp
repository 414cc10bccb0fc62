#pragma once

// The cursor capture: presses and releases of the left and right buttons and
// pointer moves (at most one per 30 ms) over the recorded screens, read from
// the X server's raw XInput2 events on a thread named "cursor-capture". Each
// event is placed on the first screen source, in list order, whose area holds
// the pointer, and published on the capture manager's extras channel.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <dravel_cursor_serde/event.hpp>
#include <dravel_error/error.hpp>

#include <dravel_capture/packets.hpp>
#include <dravel_capture/screen.hpp>

namespace dravel_capture {

struct CursorScreenEntry {
    CaptureSourceHandle source;
    std::optional<ScreenCaptureRegion> region;
};

// The pure part of one raw pointer packet: which event it is, if any.
struct CursorPacket {
    bool button_down = false;  // left or right went down
    bool button_up = false;    // left or right went up
    bool moved = false;        // the pointer moved
};

// The move throttle and the placement over the screen list, apart from the
// X server so they can be checked on their own.
class CursorEventBuilder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kMoveInterval = std::chrono::milliseconds(30);

    // ButtonDown before ButtonUp; a packet with neither and no motion gives
    // nothing; a move sooner than 30 ms after the last kept one gives nothing
    // (a kept move counts even when no source holds the pointer).
    std::optional<dravel_cursor_serde::CursorEventKind> classify(const CursorPacket& packet, Clock::time_point now);

    // The first entry whose area (bounds, moved and resized by its region)
    // holds (px, py), edges included, with the event for it; nullopt when none.
    // `bounds_of` gives a source's bounds and scale, or nothing to skip it.
    struct Placed {
        std::size_t entry = 0;
        float x = 0, y = 0, width = 0, height = 0;
    };
    struct Area {
        ScreenSourceBounds bounds;
        float scale = 1.0f;
    };
    static std::optional<Placed> place(const std::vector<CursorScreenEntry>& entries,
                                       const std::vector<std::optional<Area>>& areas, float px, float py);

private:
    std::optional<Clock::time_point> last_move_;
};

// X cursor names (as XFixes reports them) to cursor kinds; unknown names and
// a hidden cursor are Arrow.
dravel_cursor_serde::CursorKind cursor_kind_for_name(std::string_view name);

namespace detail {
struct CursorShared;
}

class CursorCapture {
public:
    // Copies the screen list and starts the thread, which connects to the X
    // server and waits for start.
    static dravel_error::Result<CursorCapture> create(std::vector<CursorScreenEntry> screens,
                                                      CursorEventSender sender);
    CursorCapture(CursorCapture&&) noexcept;
    CursorCapture& operator=(CursorCapture&&) noexcept;
    // Stops the capture and ends the thread, also when it was never started.
    ~CursorCapture();

    dravel_error::Result<void> start();
    dravel_error::Result<void> stop();

private:
    CursorCapture() = default;
    std::shared_ptr<detail::CursorShared> shared_;
    std::thread thread_;
};

} // namespace dravel_capture
