#pragma once

// One captured cursor event, as the cursor capture produces it and as a
// cursor track file stores it.

#include <cstdint>

#include <dravel_time/time.hpp>

namespace dravel_cursor_serde {

// The cursor's shape. The enumeration spans 0 to 18; the values without a
// name here are kept for files that carry them and read back unchanged.
enum class CursorKind : std::uint8_t {
    Arrow = 0,
    IBeam = 2,
    Crosshair = 3,
    PointingHand = 4,
    ResizeAll = 7,
    NotAllowed = 8,
    Wait = 10,
    Progress = 11,
    Help = 12,
    ResizeEastWest = 15,
    ResizeNorthSouth = 16,
    ResizeNorthWestSouthEast = 17,
    ResizeNorthEastSouthWest = 18,
};

// The number of cursor kinds (0 to 18); where a kind is optional and carried
// as one byte, this value stands for none.
inline constexpr std::uint8_t kCursorKindCount = 19;

enum class CursorEventKind : std::uint8_t {
    ButtonDown = 0,
    ButtonUp = 1,
    Move = 2,
};

struct CursorEvent {
    dravel_time::Time time;
    // Position relative to the captured area, in the units of its size.
    float x = 0;
    float y = 0;
    // Size of the captured area.
    float width = 0;
    float height = 0;
    CursorKind cursor = CursorKind::Arrow;
    CursorEventKind kind = CursorEventKind::Move;

    friend bool operator==(const CursorEvent&, const CursorEvent&) = default;
};

} // namespace dravel_cursor_serde
