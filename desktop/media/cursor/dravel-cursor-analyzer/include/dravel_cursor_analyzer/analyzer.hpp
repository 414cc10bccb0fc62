#pragma once

// Turns a cursor track file into time-ordered lists that answer, for a media
// time in seconds, where the cursor was, where it had settled, which cursor
// shape was shown and whether a button was being clicked; plus each button
// press with its duration. Positions are normalised by the captured area
// (x / width, y / height): 0 to 1 inside it.

#include <filesystem>
#include <optional>
#include <vector>

#include <dravel_cursor_serde/event.hpp>
#include <dravel_error/error.hpp>

namespace dravel_cursor_analyzer {

class AnalysisBuilder;
using dravel_cursor_serde::CursorKind;

struct Position {
    float x = 0;
    float y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct TimedPosition {
    double time = 0;
    Position position;
};

struct TimedCursorKind {
    double time = 0;
    CursorKind kind = CursorKind::Arrow;
};

struct ButtonState {
    double time = 0;
    bool pressed = false;
};

struct PressedSegment {
    double start = 0;
    double duration = 0;
    friend bool operator==(const PressedSegment&, const PressedSegment&) = default;
};

// Immutable once built; lookups only read and may run on several threads.
class CursorAnalysis {
public:
    // Each lookup gives the last entry at or before t (the last of equal
    // times), or nothing when t is before the first entry or not a number.
    std::optional<Position> smoothed_position_at(double t) const;
    std::optional<Position> raw_position_at(double t) const;
    std::optional<CursorKind> cursor_kind_at(double t) const;
    // True while a button is held, and for 0.05 s after its release.
    bool is_clicking_at(double t) const;
    // Presses with their durations, in release order (an unreleased press
    // last, lasting until the track's last event).
    const std::vector<PressedSegment>& pressed_segments() const { return pressed_segments_; }

    // The lists themselves, in file order.
    const std::vector<TimedPosition>& smoothed_positions() const { return smoothed_; }
    const std::vector<TimedPosition>& raw_positions() const { return raw_; }
    const std::vector<TimedCursorKind>& cursor_kinds() const { return kinds_; }
    const std::vector<ButtonState>& button_states() const { return buttons_; }

    // Builds the analysis from events in file order.
    static CursorAnalysis from_events(const std::vector<dravel_cursor_serde::CursorEvent>& events);

private:
    friend class AnalysisBuilder;
    std::vector<TimedPosition> smoothed_;
    std::vector<TimedPosition> raw_;
    std::vector<TimedCursorKind> kinds_;
    std::vector<ButtonState> buttons_;
    std::vector<PressedSegment> pressed_segments_;
};

struct CursorAnalyzer {
    // Reads the whole track at `path` and closes it. Any record error (or a
    // missing file, or a bad header) fails the whole open with the reader's
    // error; a record cut short at the end only ends the track.
    static dravel_error::Result<CursorAnalysis> open(const std::filesystem::path& path);
};

} // namespace dravel_cursor_analyzer
