#pragma once

// A project's scenes laid end to end on one absolute timeline, in ticks.
// Everything here points into the project that was resolved: a resolved
// timeline must not outlive it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_interval_utils/interval.hpp>
#include <dravel_store/generated/state.hpp>

namespace dravel_store::store::project::timeline::resolve {

using dravel_interval_utils::Tick;

// A scene holds at most this many overlapping clips of one content kind.
inline constexpr std::size_t kMaxTracksPerKind = 30;
// A scene without any clip still takes this long on the timeline.
inline constexpr double kEmptySceneSeconds = 3.0;
// Layout pieces this short or shorter are melted into the one before.
inline constexpr Tick kShortLayoutTicks = 2000;

struct AbsoluteLayoutSegment {
    const SceneTimelineSegment* model = nullptr; // none for the automatic layout
    std::optional<LayoutKind> kind;
    Tick absolute_start_time = 0;
    Tick absolute_end_time = 0;

    Tick start() const { return absolute_start_time; }
    Tick end() const { return absolute_end_time; }
    AbsoluteLayoutSegment with_range(Tick start, Tick end) const;
    std::string debug_text() const;
};

struct SceneSpan {
    const Scene* scene = nullptr;
    Tick start = 0;
    Tick end = 0;
};

struct ResolvedSegment {
    const SceneTimelineSegment* segment = nullptr;
    const Scene* scene = nullptr;
    Tick start = 0;
    Tick end = 0;
};

struct SceneLayoutSegment {
    AbsoluteLayoutSegment layout;
    const Scene* scene = nullptr;
};

struct ResolvedBackground {
    const Scene* scene = nullptr;
    Tick start = 0;
    Tick end = 0;
    ProjectBackground background;
};

using Track = std::vector<ResolvedSegment>;

struct ResolvedTimeline {
    std::vector<SceneSpan> scene_spans;
    // Keys ordered: absent content kind first, then the enum order.
    std::map<std::optional<VideoContentKind>, std::vector<Track>> video_tracks;
    std::map<std::optional<AudioContentKind>, std::vector<Track>> audio_tracks;
    std::vector<SceneLayoutSegment> layouts;
    std::vector<ResolvedSegment> screen_zooms;
    std::vector<ResolvedBackground> backgrounds;
    std::unordered_map<std::string_view, std::uint32_t> segment_tracks;
    Tick total_duration = 0;

    const SceneSpan* span_of(std::string_view scene_id) const;
};

enum class SpanBounds { ClosedOpen, OpenClosed, Closed, Open };

ResolvedTimeline resolve(const Project& project);

// "Scene not found <id>" for a relative position naming no scene.
dravel_error::Result<Tick> absolute_time(const ResolvedTimeline& resolved, const TimelinePosition& position);
dravel_error::Result<std::pair<Tick, Tick>> absolute_range(const ResolvedTimeline& resolved,
                                                           const TimelineRange& range);

struct Located {
    const SceneSpan* span = nullptr;
    Tick offset = 0;
};
Located locate(const ResolvedTimeline& resolved, const TimelinePosition& position, SpanBounds bounds);

// Spans overlapping the range, plus those of the named scenes when any are named.
dravel_error::Result<std::vector<const SceneSpan*>> scenes_in_range(const ResolvedTimeline& resolved,
                                                                   const TimelineRange& range,
                                                                   const std::vector<std::string>& scene_ids);

// "Absolute { project_time: 1.5 }": how positions appear in log lines.
std::string position_debug_text(const TimelinePosition& position);

} // namespace dravel_store::store::project::timeline::resolve
