#pragma once

#include <deque>
#include <optional>
#include <string>

#include <dravel_store/generated/state.hpp>
#include <dravel_store/store.hpp>
#include <dravel_timeline_ops/edit_segments.hpp>

namespace fixtures {

using namespace dravel_store;

inline SceneTimelineSegment video(std::string id, double start, double duration, double clip_start = 0.0,
                                  std::optional<VideoContentKind> content = VideoContentKind::Screen,
                                  std::optional<std::string> group = std::nullopt)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = SceneTimelineSegmentKind::VideoClip{"s", "t", "c", clip_start, std::nullopt, content, std::nullopt};
    s.group = std::move(group);
    return s;
}

inline SceneTimelineSegment audio(std::string id, double start, double duration, double clip_start = 0.0)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    SceneTimelineSegmentKind::AudioClip kind;
    kind.scene_id = "s";
    kind.take_id = "t";
    kind.clip_id = "c";
    kind.clip_start = clip_start;
    kind.content_kind = AudioContentKind::Microphone;
    s.kind = kind;
    return s;
}

inline SceneTimelineSegment layout(std::string id, double start, double duration,
                                   std::optional<LayoutKind> kind = std::nullopt)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = SceneTimelineSegmentKind::Layout{std::move(kind)};
    return s;
}

inline SceneTimelineSegment zoom(std::string id, double start, double duration)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = SceneTimelineSegmentKind::ScreenZoom{};
    return s;
}

inline Scene scene(std::string id, std::string seq, std::initializer_list<SceneTimelineSegment> segments = {})
{
    Scene s;
    s.id = std::move(id);
    s.seq = dravel_store_core::sequence::LSeq(std::move(seq));
    for (const auto& segment : segments) s.timeline.segments[segment.id] = segment;
    return s;
}

inline void add(Project& project, Scene scene)
{
    std::string id = scene.id;
    project.scenes[id] = std::move(scene);
}

inline TimelinePosition abs_pos(double t) { return TimelinePosition::Absolute{t}; }
inline TimelinePosition rel_pos(std::string scene, double t) { return TimelinePosition::Relative{std::move(scene), t}; }

// Edit segments for the operations, backed by store segments that outlive them.
struct Board {
    std::deque<SceneTimelineSegment> store;
    dravel_timeline_ops::EditSegmentMap map;

    dravel_timeline_ops::EditSegment& add(std::string id, dravel_timeline_ops::Tick start,
                                          dravel_timeline_ops::Tick duration, std::uint32_t track,
                                          std::optional<dravel_timeline_ops::Tick> clip_start = std::nullopt,
                                          std::optional<dravel_timeline_ops::Tick> source = std::nullopt,
                                          std::optional<std::string> group = std::nullopt, bool is_layout = false)
    {
        SceneTimelineSegment s = is_layout ? layout(id, 0, 0) : video(id, 0, 0);
        s.group = std::move(group);
        store.push_back(std::move(s));
        dravel_timeline_ops::EditSegment e;
        e.id = id;
        e.segment = &store.back();
        e.start = start;
        e.duration = duration;
        e.track = track;
        e.clip_start = is_layout ? std::nullopt : clip_start;
        e.source_duration = source;
        return map[id] = e;
    }
};

} // namespace fixtures
