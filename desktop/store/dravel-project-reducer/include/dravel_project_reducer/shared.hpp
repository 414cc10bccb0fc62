#pragma once

// Routines several arms of the project reducer share: selection widening,
// the partly-selected-group test, the application of a timeline operation's
// changes, and the writes of layout and screen-zoom segments.

#include <optional>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_engine/env.hpp>
#include <dravel_store_engine/reduce.hpp>
#include <dravel_timeline_ops/edit_segments.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace dravel_store::store::project {

using Selection = std::vector<TimelineSelection>;
using dravel_interval_utils::Tick;
using timeline::resolve::ResolvedTimeline;

inline constexpr std::string_view kTarget = "dravel_store::store::project";

// The selection followed by every other member of the selected segments'
// groups, across scenes, none twice.
Selection expand_selection_to_groups(const Project& project, const Selection& selection);

// The selection followed by the user layouts (when a video clip is selected)
// and screen zooms (when a screen clip is selected) overlapping a selected clip.
Selection expand_selection_to_layouts_and_zooms(const ResolvedTimeline& resolved, const Selection& selection);

// True when some group of the scene has a selected and an unselected member.
bool has_partially_selected_group(const Scene& scene, const Selection& selection);

// Records one scene's changes as one SceneTimeline patch. Pieces under 10
// ticks are not written; inserted copies of one group share one new group.
engine::Step apply_timeline_edits(const std::string& project_id, const Scene& scene,
                                  const std::vector<dravel_timeline_ops::SegmentChange>& changes,
                                  engine::Patches& patches, const engine::Env& env);

// Where a layout or screen-zoom segment lies on the absolute timeline.
struct SegmentEntry {
    const SceneTimelineSegment* segment = nullptr; // none for an automatic layout stretch
    const Scene* scene = nullptr;
    Tick start = 0;
    Tick end = 0;
};
std::vector<SegmentEntry> layout_entries(const ResolvedTimeline& resolved);
std::vector<SegmentEntry> screen_zoom_entries(const ResolvedTimeline& resolved);

// Makes room for a new segment over the range among `entries` and, with a
// kind, writes it (selected when `select`).
engine::Step update_segments_for_range(const Project& project, const std::string& project_id,
                                       const ResolvedTimeline& resolved, const std::vector<SegmentEntry>& entries,
                                       const TimelineRange& range, const std::optional<SceneTimelineSegmentKind>& kind,
                                       engine::Patches& patches, bool select, const engine::Env& env);

void update_layouts_for_selection(const Project& project, const std::string& project_id, const Selection& selection,
                                  const LayoutUpdate& update, engine::Patches& patches);
void update_screen_zooms_for_selection(const Project& project, const std::string& project_id,
                                       const Selection& selection, const ScreenZoomUpdate& update,
                                       engine::Patches& patches);

// Refusals of numbers that must never reach the store.
dravel_error::Result<void> check_position(const TimelinePosition& position);
// Both ends in absolute ticks; refuses non-finite times and an end before the start.
dravel_error::Result<std::pair<Tick, Tick>> checked_range(const ResolvedTimeline& resolved, const TimelineRange& range);

} // namespace dravel_store::store::project
