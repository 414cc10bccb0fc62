#pragma once

// Screen-zoom hints: wherever a mouse button was held during the screen
// recording that the timeline shows as Screen:0, a zoom of 1.5 is proposed
// for a few seconds around it. Reads the recorded cursor tracks (blocking
// file input: run it off the asynchronous workers).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_render/cursor_track.hpp>
#include <dravel_store/generated/state.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace dravel_render::heuristics::screen_zoom {

struct ScreenZoomCandidate {
    double absolute_start_time = 0;
    double absolute_end_time = 0;
    // "ScreenZoomCandidate { absolute_start_time: 6.0, absolute_end_time: 9.0 }"
    std::string debug_text() const;
    friend bool operator==(const ScreenZoomCandidate&, const ScreenZoomCandidate&) = default;
};

using PressedMap = std::map<std::string, std::vector<cursor_track::PressedSegment>>;

// Media id -> cursor track path, for every clip segment whose media has one.
std::map<std::string, std::string> cursor_segments(const dravel_store::Project& project);
// A track that cannot be read is logged and contributes nothing.
PressedMap load_cursor_pressed_segments(const std::map<std::string, std::string>& paths);
std::vector<ScreenZoomCandidate> compute_candidates(
    const dravel_store::Project& project, const dravel_store::store::project::timeline::resolve::ResolvedTimeline& resolved,
    const PressedMap& pressed);
std::vector<ScreenZoomCandidate> merge_candidates(const std::vector<ScreenZoomCandidate>& candidates);
std::vector<ScreenZoomCandidate> clip_ranges(const std::vector<ScreenZoomCandidate>& candidates, double start,
                                             double end);
std::vector<dravel_store::ScreenZoomHint> candidates_to_hints(const std::vector<ScreenZoomCandidate>& candidates);

dravel_error::Result<std::vector<dravel_store::ScreenZoomHint>> calculate_hints(
    const dravel_store::Project& project, const std::optional<dravel_store::TimelineRange>& range);

} // namespace dravel_render::heuristics::screen_zoom
