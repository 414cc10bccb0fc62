#pragma once

// The timeline edits: each reads one scene's edit segment map (times relative
// to the scene) and answers with the changes to make; none touches the store.

#include <string>
#include <vector>

#include <dravel_timeline_ops/edit_segments.hpp>

namespace dravel_timeline_ops::ops {

// Removes [range_start, range_end) from the selected segments (all when the
// selection is empty); with `collapse` later material of the cut tracks and
// their groups moves left to close the hole.
std::vector<SegmentChange> cut_range(const std::vector<std::string>& selected, const EditSegmentMap& segments,
                                     Tick range_start, Tick range_end, bool collapse);

// Cuts every chosen segment that strictly contains `t` into two pieces meeting at `t`.
std::vector<SegmentChange> split(const std::vector<std::string>& selected, const EditSegmentMap& segments, Tick t);

enum class Edge { Left, Right };

// Lengthens the chosen segments touching the range's anchor by the range's
// length, as far as every chosen clip's material allows.
std::vector<SegmentChange> extend_range(const std::vector<std::string>& selected, const EditSegmentMap& segments,
                                        Tick start, Tick end, Edge edge, bool shift);

} // namespace dravel_timeline_ops::ops
