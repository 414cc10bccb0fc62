#pragma once

// The working view of one scene's timeline in ticks that the edit operations
// read, and the change list they answer with.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dravel_interval_utils/interval.hpp>
#include <dravel_store/generated/state.hpp>
#include <dravel_timeline_ops/resolve.hpp>

namespace dravel_timeline_ops {

using dravel_interval_utils::Tick;

struct EditSegment {
    std::optional<Tick> clip_start;      // clip kinds only
    std::optional<Tick> source_duration; // how much material the clip has, when known
    std::string id;
    const dravel_store::SceneTimelineSegment* segment = nullptr; // the store segment it stands for or was cut from
    Tick start = 0;
    Tick duration = 0;
    std::uint32_t track = 0;

    Tick end() const { return dravel_interval_utils::add_ticks(start, duration); }
};

// Ordered by id so that every operation walks it the same way on every run.
using EditSegmentMap = std::map<std::string, EditSegment>;

enum class ChangeKind : std::uint8_t { Insert = 0, Update = 1, Remove = 2 };

struct SegmentChange {
    ChangeKind kind = ChangeKind::Update;
    EditSegment segment;
};

EditSegmentMap build_edit_segments(const dravel_store::Project& project,
                                   const dravel_store::store::project::timeline::resolve::ResolvedTimeline& resolved,
                                   const dravel_store::Scene& scene);

EditSegment with_new_id(const EditSegment& segment);
EditSegmentMap apply_changes(const EditSegmentMap& segments, const std::vector<SegmentChange>& changes);

// Random version-4 UUID text, lowercase and hyphenated.
std::string new_uuid();
// Tests make ids repeatable; an empty function goes back to random ids.
void set_uuid_source_for_thread(std::function<std::string()> source);

} // namespace dravel_timeline_ops
