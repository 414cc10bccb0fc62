#pragma once

// Small projects, commands and a store manager with the project reducer
// installed, shared by the reducer tests.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dravel_project_reducer/reducer.hpp>
#include <dravel_store/store.hpp>
#include <dravel_store_engine/manager.hpp>

namespace reducer_test {

using namespace dravel_store;
using K = CommandKind;
using dravel_store_core::sequence::LSeq;
using Selection = std::vector<TimelineSelection>;

inline constexpr double kNow = 1'700'000'000.5;

inline SceneTimelineSegmentKind video(std::string take, std::string clip, double clip_start,
                                      VideoContentKind content = VideoContentKind::Screen,
                                      std::optional<std::string> collapse = std::nullopt, std::string scene = "s1")
{
    SceneTimelineSegmentKind::VideoClip v;
    v.scene_id = std::move(scene);
    v.take_id = std::move(take);
    v.clip_id = std::move(clip);
    v.clip_start = clip_start;
    v.collapse_group_id = std::move(collapse);
    v.content_kind = content;
    return SceneTimelineSegmentKind(std::move(v));
}

inline SceneTimelineSegmentKind audio(std::string take, std::string clip, double clip_start,
                                      std::optional<std::string> collapse = std::nullopt, std::string scene = "s1")
{
    SceneTimelineSegmentKind::AudioClip a;
    a.scene_id = std::move(scene);
    a.take_id = std::move(take);
    a.clip_id = std::move(clip);
    a.clip_start = clip_start;
    a.collapse_group_id = std::move(collapse);
    a.content_kind = AudioContentKind::Microphone;
    return SceneTimelineSegmentKind(std::move(a));
}

inline SceneTimelineSegmentKind layout(std::optional<LayoutKind> kind = LayoutKind(LayoutKind::ScreenFullscreen{}))
{
    return SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout{std::move(kind)});
}

inline SceneTimelineSegmentKind zoom(double factor = 2.0)
{
    ScreenZoom z;
    z.zoom_factor = factor;
    return SceneTimelineSegmentKind(SceneTimelineSegmentKind::ScreenZoom{z});
}

inline SceneTimelineSegment segment(std::string id, double start, double duration, SceneTimelineSegmentKind kind,
                                    std::optional<std::string> group = std::nullopt)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    s.kind = std::move(kind);
    s.group = std::move(group);
    s.created_at = 1000.0;
    return s;
}

inline Scene scene(std::string id, std::string seq, std::vector<SceneTimelineSegment> segments = {})
{
    Scene s;
    s.id = std::move(id);
    s.seq = LSeq(std::move(seq));
    for (auto& seg : segments) s.timeline.segments.emplace(seg.id, std::move(seg));
    return s;
}

inline Project project(std::vector<Scene> scenes)
{
    Project p = new_project();
    p.id = "p";
    p.name = "Project";
    for (auto& s : scenes) p.scenes.emplace(s.id, std::move(s));
    return p;
}

// A take `t` of clips c1 (screen source "scr") and c2 (microphone "mic") on
// medias m1 and m2, each 60 s long, in scene `s1`.
inline void add_take(Project& p, const std::string& scene_id = "s1", const std::string& take_id = "t")
{
    ProjectSource scr;
    scr.id = "scr";
    scr.kind = SourceKind(SourceKind::Screen{false});
    ProjectSource mic;
    mic.id = "mic";
    mic.kind = SourceKind(SourceKind::Microphone{});
    p.sources.insert_or_assign("scr", scr);
    p.sources.insert_or_assign("mic", mic);
    Take take;
    take.id = take_id;
    const char* clips[2][3] = {{"c1", "m1", "scr"}, {"c2", "m2", "mic"}};
    for (auto& c : clips) {
        Clip clip;
        clip.id = c[0];
        clip.media = c[1];
        clip.source = c[2];
        take.clips.emplace(clip.id, clip);
        Media media;
        media.id = c[1];
        media.duration = 60.0;
        p.medias.insert_or_assign(media.id, media);
    }
    p.scenes.at(scene_id).takes.insert_or_assign(take_id, take);
}

inline TimelinePosition pos(double seconds) { return TimelinePosition(TimelinePosition::Absolute{seconds}); }
inline TimelinePosition rel(std::string scene, double seconds)
{
    return TimelinePosition(TimelinePosition::Relative{std::move(scene), seconds});
}
inline TimelineRange range(double a, double b) { return TimelineRange{pos(a), pos(b), std::nullopt}; }
inline TimelineSelection sel(std::string scene, std::string segment) { return {std::move(scene), std::move(segment)}; }

inline engine::Env test_env() { return engine::Env::seeded(42, kNow); }

// A store manager holding one project "p", with the project reducer installed.
class Editor {
public:
    explicit Editor(Project p) : manager_(reducers())
    {
        GenericCommand create;
        create.kind = K::ProjectCreate{std::move(p)};
        auto r = manager_.apply_command(create);
        EXPECT_TRUE(r) << r.error().display();
    }

    static engine::Reducers reducers()
    {
        engine::Reducers r;
        r.env = test_env();
        dravel_project_reducer::install(r);
        return r;
    }

    dravel_error::Result<std::shared_ptr<const manager::Records>> run(CommandKind kind,
                                                                      std::optional<Scope> scope = std::nullopt)
    {
        GenericCommand c;
        c.kind = std::move(kind);
        c.scope = scope ? std::move(scope) : std::optional<Scope>(Scope(ProjectScope{"p"}));
        c.transaction = ++counter_;
        c.interaction = counter_;
        return manager_.apply_command(c);
    }

    // Runs a command that must succeed.
    void ok(CommandKind kind, std::optional<Scope> scope = std::nullopt)
    {
        auto r = run(std::move(kind), std::move(scope));
        ASSERT_TRUE(r) << r.error().display();
    }

    std::string error(CommandKind kind, std::optional<Scope> scope = std::nullopt)
    {
        auto r = run(std::move(kind), std::move(scope));
        if (r) return "(no error)";
        return r.error().display();
    }

    Project project() const { return manager_.view().read()->root.projects.at("p"); }
    const SceneTimelineSegment& seg(const Project& p, const std::string& scene, const std::string& id) const
    {
        return p.scenes.at(scene).timeline.segments.at(id);
    }
    void undo()
    {
        auto r = manager_.undo("p");
        ASSERT_TRUE(r) << r.error().display();
    }
    manager::StoreManager& manager() { return manager_; }

private:
    manager::StoreManager manager_;
    std::uint32_t counter_ = 0;
};

inline const SceneTimelineSegmentKind::VideoClip& as_video(const SceneTimelineSegment& s)
{
    return std::get<SceneTimelineSegmentKind::VideoClip>(s.kind.value);
}

// The segments of a scene other than the listed ids.
inline std::vector<const SceneTimelineSegment*> others(const Project& p, const std::string& scene,
                                                       std::vector<std::string> known)
{
    std::vector<const SceneTimelineSegment*> out;
    for (const auto& [id, s] : p.scenes.at(scene).timeline.segments) {
        if (std::find(known.begin(), known.end(), id) == known.end()) out.push_back(&s);
    }
    return out;
}

} // namespace reducer_test
